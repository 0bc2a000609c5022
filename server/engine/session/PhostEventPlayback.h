#pragma once

#include "server/shared/SimpleThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class IPlaybackSource;
class PrismhostRPC;

// Replays a recorded session at its recorded pace: a record is released once more whole seconds
// have passed since the start than it lies after the first record, then queued and announced to
// the endpoint, which dispatches it like a packet of the client.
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
    PrismhostRPC* _endpoint;
    IPlaybackSource* _source;
    Clock _clock;
    int _tickMs;
    std::mutex _waitLock;
    std::condition_variable _wake;
    std::mutex _queueLock;
    std::deque<Packet> _packets;
};
