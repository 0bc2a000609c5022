#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class IPCWrapper;

// One named run-time statistic: a hit count and an accumulated time per slot of a 64-slot ring.
// Triggers add into the slot the owning manager's current slot names, from any thread: counts and
// times are atomic, so concurrent triggers never lose a hit.
class Stat
{
public:
    static constexpr int kSlots = 64;

    enum Type
    {
        TypeHitCount = 0,
        TypeTime = 1,
    };

    // currentSlot may be null: the statistic then always uses slot 0.
    Stat(const char* text, const std::string& name, bool resetAfterDump, int id, Stat* next,
         const std::atomic<int>* currentSlot, int type);

    Stat(const Stat&) = delete;
    Stat& operator=(const Stat&) = delete;

    void Trigger(double time);
    void Trigger();
    void Clear();

    // Sends the slot's count as "%d" text, or its time (in single precision) as "%f" text; either
    // resets the slot's value when the statistic resets after dump. Slots outside the ring send
    // nothing.
    void DumpHitCount(IPCWrapper* connection, int slot);
    void DumpTime(IPCWrapper* connection, int slot);

    // The texts the dump operations send, taking (and, when resetting, clearing) the value.
    std::string TakeHitCountText(int slot);
    std::string TakeTimeText(int slot);

    Stat* GetNext() const { return _next; }
    int GetId() const { return _id; }
    int GetType() const { return _type; }
    const std::string& GetName() const { return _name; }
    const char* GetText() const { return _text; }
    bool GetResetAfterDump() const { return _resetAfterDump; }
    int32_t GetCount(int slot) const;
    double GetTime(int slot) const;

private:
    int CurrentSlot() const;

    Stat* _next;
    bool _resetAfterDump;
    int _id;
    const std::atomic<int>* _currentSlot;
    int _type;
    std::atomic<int32_t> _counts[kSlots];
    std::atomic<double> _times[kSlots];
    const char* _text;
    std::string _name;
};
