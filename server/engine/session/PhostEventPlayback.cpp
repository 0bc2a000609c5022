#include "server/engine/session/PhostEventPlayback.h"

#include "core/IConsole.h"
#include "server/engine/IPrismhostRPC.h"
#include "server/engine/session/IOImp.h"
#include "server/engine/session/PrismhostRPC.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

PhostEventPlayback::PhostEventPlayback(PrismhostRPC* endpoint, IPlaybackSource* source, Clock clock, int tickMs)
    : _endpoint(endpoint), _source(source), _clock(std::move(clock)), _tickMs(tickMs > 0 ? tickMs : 33)
{
    if (!_clock)
        _clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

PhostEventPlayback::~PhostEventPlayback()
{
    {
        std::lock_guard<std::mutex> guard(_waitLock);
        _running = false;
    }
    // Stop wakes the wait and joins: a thread inside a dispatch finishes it before anything it
    // uses is freed.
    Stop();
    delete _source;
    _source = nullptr;
    std::lock_guard<std::mutex> guard(_queueLock);
    for (Packet& packet : _packets)
        std::free(packet.data);
    _packets.clear();
}

bool PhostEventPlayback::Start()
{
    _running = true;
    const bool started = SimpleThread::Start();
    if (!started)
        _running = false;
    return started;
}

void PhostEventPlayback::WakeThread()
{
    {
        std::lock_guard<std::mutex> guard(_waitLock);
        _running = false;
    }
    _wake.notify_all();
}

bool PhostEventPlayback::WaitTick()
{
    std::unique_lock<std::mutex> lock(_waitLock);
    _wake.wait_for(lock, std::chrono::milliseconds(_tickMs), [this] { return !_running.load(); });
    return _running.load();
}

void PhostEventPlayback::Run()
{
    struct Finish
    {
        std::atomic<bool>& finished;
        ~Finish() { finished = true; }
    } finish{_finished};
    if (!_source)
        return;
    SessionRecordHeader record;
    ILoad* load = _source->ReadFirst(&record);
    int index = 0;
    auto cutShort = [&](const std::string& why) {
        _cutShort = true;
        _endpoint->Log(Corvane::IConsole::Error, "Session playback stopped at record %d: %s\n", index, why.c_str());
    };
    auto stopped = [&] {
        const std::string why = _source->GetReadError();
        if (!why.empty())
            cutShort(why);
    };
    if (!load) {
        stopped();
        return;
    }
    const int64_t start = _clock();
    const int64_t first = record.time;
    int64_t previous = record.time;
    while (_running) {
        // The records of one session lie seconds apart; a stamp far from its neighbour's is damage,
        // and the pace would make the playback wait for it for as long.
        const std::string gap = StampGap(previous, record.time);
        if (!gap.empty()) {
            cutShort(gap);
            break;
        }
        previous = record.time;
        // Unsigned, as the stamps come from the file and may be anything.
        while (_running && static_cast<uint64_t>(_clock()) - static_cast<uint64_t>(start) +
                                   static_cast<uint64_t>(first) <=
                               static_cast<uint64_t>(record.time))
            WaitTick();
        if (!_running)
            break;
        Packet packet;
        packet.type = record.type;
        packet.length = record.length - SessionRecordHeader::kSize;
        if (packet.length != 0) {
            packet.data = static_cast<uint8_t*>(std::malloc(packet.length));
            if (!packet.data || !load->Read(packet.data, packet.length)) {
                const char* why = packet.data ? "its payload cannot be read" : "no memory for its payload";
                std::free(packet.data);
                cutShort(why);
                break;
            }
        }
        {
            std::lock_guard<std::mutex> guard(_queueLock);
            _packets.push_back(packet);
        }
        _endpoint->OnPacket();
        ++index;
        load = _source->ReadNext(&record);
        if (!load) {
            stopped();
            break;
        }
    }
}

bool PhostEventPlayback::DispatchNext()
{
    Packet packet;
    {
        std::lock_guard<std::mutex> guard(_queueLock);
        if (_packets.empty())
            return false;
        packet = _packets.front();
        _packets.pop_front();
        ++_dispatching;
    }
    _endpoint->OnMessage(packet.type, packet.data, packet.length);
    std::free(packet.data);
    std::lock_guard<std::mutex> guard(_queueLock);
    --_dispatching;
    return true;
}

bool PhostEventPlayback::IsDone()
{
    // The last record counts as delivered only once its dispatch has returned: what it does (a
    // render session's set-up asked for, the renderer started) is then there to see.
    std::lock_guard<std::mutex> guard(_queueLock);
    return _finished.load() && _packets.empty() && _dispatching == 0;
}

std::string PhostEventPlayback::StampGap(int64_t previous, int64_t stamp)
{
    // In 128 bits: the stamps come from the file and may be anything.
    const __int128 difference = static_cast<__int128>(stamp) - static_cast<__int128>(previous);
    const __int128 distance = difference < 0 ? -difference : difference;
    if (distance <= kLongestGapSeconds)
        return {};
    const __int128 largest = std::numeric_limits<int64_t>::max();
    const int64_t seconds = static_cast<int64_t>(distance > largest ? largest : distance);
    return "its time stamp lies " + std::to_string(seconds) + " s " + (difference > 0 ? "after" : "before") +
           " the one of the record before it (more than an hour)";
}

size_t PhostEventPlayback::GetQueuedCount()
{
    std::lock_guard<std::mutex> guard(_queueLock);
    return _packets.size();
}
