#pragma once

#include "server/shared/SimpleThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class IPlaybackSource;
class PrismhostRPC;

// Replays a recorded session at its recorded pace: a record is released once more whole seconds
// have passed since the start than it lies after the first record, then queued and announced to
// the endpoint, which dispatches it like a packet of the client. A record that cannot be read, or
// whose time stamp lies more than an hour from the one before it, ends the replay with a log line.
class PhostEventPlayback : public Corvane::SimpleThread
{
public:
    using Clock = std::function<int64_t()>;

    // Takes the source over.
    PhostEventPlayback(PrismhostRPC* endpoint, IPlaybackSource* source, Clock clock = {}, int tickMs = 33);
    // Ends the replay, waits for the thread, and only then frees the source and undelivered packets.
    ~PhostEventPlayback() override;

    bool Start() override;
    void Run() override;
    // The front packet to the endpoint's OnMessage; false when none is queued.
    bool DispatchNext();
    // The last record has been queued (or the replay stopped) and every packet was dispatched.
    bool IsDone();
    size_t GetQueuedCount();
    // The replay stopped at a record it could not replay, before the recording's end.
    bool IsCutShort() const { return _cutShort.load(); }

    static constexpr int64_t kLongestGapSeconds = 3600;
    // Why a record stamped `stamp` after one stamped `previous` is damage, or empty.
    static std::string StampGap(int64_t previous, int64_t stamp);

protected:
    void WakeThread() override;

private:
    struct Packet
    {
        uint8_t* data = nullptr; // malloc'd, null when empty
        uint32_t length = 0;
        uint32_t type = 0;
    };
    // False once the replay is asked to end.
    bool WaitTick();

    std::atomic<bool> _running{false};
    std::atomic<bool> _finished{false};
    std::atomic<bool> _cutShort{false};
    PrismhostRPC* _endpoint;
    IPlaybackSource* _source;
    Clock _clock;
    int _tickMs;
    std::mutex _waitLock;
    std::condition_variable _wake;
    std::mutex _queueLock;
    std::deque<Packet> _packets;
    int _dispatching = 0; // under _queueLock
};
