/*
 * Keeps a hit count and a time sum per slot, which triggers add to and dumps turn into text.
 * Triggers and Clear work on the slot the shared index names at that moment, while dumps and
 * getters take the slot from their caller. A dump zeroes the value it sends if the statistic
 * resets after dump.
 */
#include "effects/shaders/Stat.h"

#include <cstdio>

#include "effects/shaders/IPCWrapper.h"

namespace {

bool InRing(int slot)
{
    return slot >= 0 && slot < Stat::kSlots;
}

void SendText(IPCWrapper* connection, const std::string& text)
{
    connection->Send(text.data(), text.size());
}

}

Stat::Stat(const char* text, const std::string& name, bool resetAfterDump, int id, Stat* next,
           const std::atomic<int>* currentSlot, int type)
    : _next(next), _resetAfterDump(resetAfterDump), _id(id), _currentSlot(currentSlot), _type(type), _text(text),
      _name(name)
{
    for (int slot = 0; slot < kSlots; ++slot)
    {
        _counts[slot].store(0);
        _times[slot].store(0.0);
    }
}

int Stat::CurrentSlot() const
{
    // An index outside 0 to 63 falls back to slot 0, which keeps the callers' array accesses in
    // bounds.
    const int slot = _currentSlot ? _currentSlot->load(std::memory_order_relaxed) : 0;
    return InRing(slot) ? slot : 0;
}

void Stat::Trigger(double time)
{
    // Read once, so that time and count land in the same slot even if the index moves in between.
    const int slot = CurrentSlot();
    _times[slot].fetch_add(time, std::memory_order_relaxed);
    _counts[slot].fetch_add(1, std::memory_order_relaxed);
}

void Stat::Trigger()
{
    _counts[CurrentSlot()].fetch_add(1, std::memory_order_relaxed);
}

void Stat::Clear()
{
    const int slot = CurrentSlot();
    _counts[slot].store(0, std::memory_order_relaxed);
    _times[slot].store(0.0, std::memory_order_relaxed);
}

std::string Stat::TakeHitCountText(int slot)
{
    if (!InRing(slot))
        return {};
    // The exchange reads and zeroes in one step, so a hit from another thread is not lost between
    // the two.
    const int32_t count = _resetAfterDump ? _counts[slot].exchange(0) : _counts[slot].load();
    char text[16];
    std::snprintf(text, sizeof text, "%d", count);
    return text;
}

std::string Stat::TakeTimeText(int slot)
{
    if (!InRing(slot))
        return {};
    const double time = _resetAfterDump ? _times[slot].exchange(0.0) : _times[slot].load();
    // "%f" of a huge value is long: room for the 39 digits of FLT_MAX and the decimals.
    char text[64];
    // The narrowing shows in the text: 16777217.0 is sent as "16777216.000000".
    std::snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(time)));
    return text;
}

void Stat::DumpHitCount(IPCWrapper* connection, int slot)
{
    // Checked before the text is taken, because taking it may reset the value.
    if (connection && InRing(slot))
        SendText(connection, TakeHitCountText(slot));
}

void Stat::DumpTime(IPCWrapper* connection, int slot)
{
    if (connection && InRing(slot))
        SendText(connection, TakeTimeText(slot));
}

int32_t Stat::GetCount(int slot) const
{
    return InRing(slot) ? _counts[slot].load() : 0;
}

double Stat::GetTime(int slot) const
{
    return InRing(slot) ? _times[slot].load() : 0.0;
}
