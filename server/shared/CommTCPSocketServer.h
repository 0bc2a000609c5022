#pragma once

#include "server/shared/CommTCPSocketThreaded.h"
#include "server/shared/IComm.h"
#include "server/shared/Packet.h"
#include "server/shared/RemoteTypes.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane::RemoteAPI {

// The server's request channel: accepts one client at a time, reads its packets on the channel's
// thread and queues them; the owner takes them with Receive.
//
// The server has one client. While it is connected, the channel's thread still accepts: each
// further connection gets a short while to send its hello, is answered with a Reject and closed,
// and the connected client's session never hears of it. Turning connections away never holds up
// the client: their bytes are read as they come, without waiting; at most kMostTurnedAway of them
// wait at a time and any further one is answered and closed at once; when no descriptor is left to
// accept one, the listener rests a while instead of being asked again and again. A burst of them
// is logged once: the first of each kind in full, the rest counted in one line when it is over.
class CommTCPSocketServer : public ICommServer, public CommTCPSocketThreaded
{
public:
    // How long a connection that is being turned away may take to send its hello; how long, once
    // the client has gone, those still waiting may take to finish theirs.
    static constexpr int kTurnAwayHelloMs = 2000;
    static constexpr int kTurnAwayReadMs = 250;
    // Connections waiting to be turned away at once.
    static constexpr size_t kMostTurnedAway = 16;
    // How long the listener rests when accepting fails for want of descriptors or memory.
    static constexpr int kAcceptRestMs = 100;
    // A burst of turned-away connections is over after this long without one.
    static constexpr int kBurstQuietMs = 1000;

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
    using Clock = std::chrono::steady_clock;

    // Why a connection was turned away; each kind is logged in full once per burst.
    enum TurnAwayKind
    {
        kRefusedHello,
        kNotAHello,
        kNoHelloInTime,
        kNotAPacket,
        kTooLarge,
        kNoRoom,
        kNoDescriptor,
        kTurnAwayKinds
    };

    // Waits for the client's next bytes, accepting and turning away other connections meanwhile.
    bool _WaitForPacket(CommTCPSocket* source) override;
    // Accepts what waits in the listener's backlog (a bounded number at a time) to turn it away.
    void _AcceptToTurnAway();
    // Once the client has left: answers those being turned away that already sent something.
    void _AnswerThoseTurnedAway();

    // A connection being turned away, with what it has sent so far (at most a header and a hello).
    struct Unwelcome
    {
        std::unique_ptr<CommTCPSocket> socket;
        Clock::time_point deadline;
        uint8_t bytes[kPacketHeaderSize + ClientHello::kSize];
        size_t got = 0;
    };
    // Reads what the connection has sent, without waiting; true once it is done with (answered
    // with a Reject, or found to send no packet, or gone), false while its opening packet is not
    // complete.
    bool _ReadUnwelcome(Unwelcome& entry);
    // Answers with a Reject without waiting (the bytes fit in any fresh connection's buffer).
    static void _SendRejectNow(int handle);
    // The log of a burst: the first of each kind in full, the rest counted. Counts one of `kind`
    // and says whether it is the burst's first, whose line the caller then makes and logs.
    bool _NoteTurnAway(TurnAwayKind kind);
    static void _LogTurnAway(const std::string& line);
    // Ends a burst that has been quiet for kBurstQuietMs with the count of what was not logged.
    void _EndQuietBurst(Clock::time_point now);

    // Only the channel's thread uses these.
    std::vector<std::unique_ptr<Unwelcome>> _unwelcome;
    bool _listenerWatched = true;
    Clock::time_point _acceptRestUntil{};
    bool _burst = false;
    Clock::time_point _burstStart{};
    Clock::time_point _burstLast{};
    size_t _burstSeen[kTurnAwayKinds] = {};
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
