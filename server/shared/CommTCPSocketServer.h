#pragma once

#include "server/shared/CommTCPSocketThreaded.h"
#include "server/shared/IComm.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvane::RemoteAPI {

// The server's request channel: accepts one client at a time, reads its packets on the channel's
// thread and queues them; the owner takes them with Receive.
//
// The server has one client. While it is connected, the channel's thread still accepts: each
// further connection gets a short while to send its hello, is answered with a Reject and closed,
// and the connected client's session never hears of it.
class CommTCPSocketServer : public ICommServer, public CommTCPSocketThreaded
{
public:
    // How long a connection that is being turned away may take to send its hello, and to take the
    // Reject. Short, because the connected client's packets wait meanwhile.
    static constexpr int kTurnAwayHelloMs = 2000;
    static constexpr uint32_t kTurnAwayReadMs = 250;
    static constexpr uint32_t kTurnAwaySendMs = 1000;

    CommTCPSocketServer() = default;
    ~CommTCPSocketServer() override;

    void SetEventSink(ICommEvent* sink) override;
    void Close() override;
    Packet* Receive() override;
    bool Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags) override;
    bool IsConnected() override;
    void ResetCounters() override;
    void GetCounters(CommCounters* out) override;
    bool Listen(const ChannelConfig* config) override;

    void Run() override;

protected:
    // Waits for the client's next bytes, accepting and turning away other connections meanwhile.
    bool _WaitForPacket(CommTCPSocket* source) override;
    void _AcceptToTurnAway();
    // Once the client has left: answers those being turned away that already sent something.
    void _AnswerThoseTurnedAway();
    // Reads the hello of a connection being turned away, answers it with a Reject and closes it.
    void _TurnAway(CommTCPSocket& socket);

    // Connections waiting for their hello to be turned away; only the channel's thread uses them.
    struct Unwelcome
    {
        std::unique_ptr<CommTCPSocket> socket;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Unwelcome> _unwelcome;
    bool _listenerWatched = true;
};

// The server's back channel: holds the first client that connects until the endpoint goes away;
// every message to the client goes out through it from the sending thread, outside the lock (the
// peer's writer lock keeps packets whole).
//
// A client connects its back channel only after its hello was acknowledged, so the server's first
// replies can come before the back connection is accepted. SendOrHold with `hold` keeps such
// messages (at most the queue limit's bytes; beyond it each is dropped with a log line) and the
// channel's thread sends them, in order and before any later message, once the client is there.
class CommTCPSocketServerBack : public ICommServerBack, public CommTCPSocketThreaded
{
public:
    CommTCPSocketServerBack() = default;
    ~CommTCPSocketServerBack() override;

    void SetEventSink(ICommEvent* sink) override;
    void Close() override;
    Packet* Receive() override;
    bool Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags) override;
    bool IsConnected() override;
    void ResetCounters() override;
    void GetCounters(CommCounters* out) override;
    bool Listen(const ChannelConfig* config) override;

    void Run() override;

    // Send, or with no client yet and `hold` set, keep the message for the client (true when kept).
    bool SendOrHold(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags, bool hold);
    size_t GetHeldCount();

protected:
    void WakeThread() override;
    // Sends what was held for the client that has just been accepted; any held message that
    // cannot go out is dropped with a log line, with every one after it.
    void _DeliverHeld(CommTCPSocket& peer);

    // Guarded by the lock. While `_delivering` is set later messages join the held ones, so that
    // none overtakes them.
    std::deque<Packet*> _held;
    uint64_t _heldBytes = 0;
    bool _delivering = false;

    // Signalled once, when the endpoint goes away. A flag with its condition rather than a reset
    // event, so that a release that comes before the thread waits is never lost.
    std::mutex _releaseLock;
    std::condition_variable _releaseSignal;
    bool _released = false;
};

}
