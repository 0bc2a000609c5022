#pragma once

#include "server/shared/IComm.h"
#include "server/shared/RemoteTypes.h"

#include "core/Uncopyable.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

struct iovec;
struct sockaddr_in;

namespace Corvane::RemoteAPI {

class Packet;

// One blocking IPv4 TCP socket of the session: a listening channel, an accepted peer or a client
// connection. Reads and writes whole byte runs and whole packets and keeps the counters.
//
// Threads: ReceiveBytes and SendBytes take no lock; the owner decides who reads and writes. Close
// and Shutdown take the socket's lock. A socket that another thread may be blocked on is never
// closed from outside: Shutdown wakes that thread, which (or whose joiner) closes the handle.
class CommTCPSocket : private Uncopyable
{
public:
    static constexpr uint32_t kDefaultReceiveTimeoutMs = 5000;
    // A send that makes no progress for this long gives up and drops its connection: a peer that
    // stops reading must never hold a sending thread (and whatever it stands for) for ever.
    static constexpr uint32_t kDefaultSendTimeoutMs = 30000;
    static constexpr size_t kSendChunk = 1048576;
    static constexpr uint32_t kConnectRetryTotalMs = 20000;
    static constexpr uint32_t kConnectRetryIntervalMs = 500;

    CommTCPSocket();
    // An accepted connection: connected, with its own copy of the sink.
    CommTCPSocket(int acceptedHandle, ICommEvent* sink);
    virtual ~CommTCPSocket();

    // Binds to 127.0.0.1 on the configured port (7500 for 0) and listens; whatever the address
    // kind says, the session is never offered on another interface.
    virtual bool Listen(const ChannelConfig* config);
    // Connects to 127.0.0.1 (or to the configured address for address kind 1), retrying refused
    // attempts every retry interval until the retry total has passed. Cancel ends it early.
    bool Connect(const ChannelConfig* config);
    // From any thread, for good: a Connect in progress stops attempting and retrying, a thread
    // blocked in a send or a receive on the socket wakes, and every later Connect, send or receive
    // fails. The handle stays open until its owner closes it.
    void Cancel();

    bool CreateSocket();
    // Reports OnClosed when still connected, then shuts the handle down for sending and closes it.
    void Close();
    // Reports OnClosed when still connected and shuts the handle down both ways without closing it,
    // so that a thread blocked in accept, recv or send on it returns at once.
    void Shutdown();

    // Reads exactly n bytes. The peer closing or resetting reports OnClosed (once); a receive
    // time-out or another error only fails. `received`, when given, tells how many bytes came.
    bool ReceiveBytes(void* buffer, size_t n, size_t* received = nullptr);
    // Writes n bytes in calls of at most kSendChunk bytes.
    bool SendBytes(const void* data, size_t n);
    // The next packet, or null: a wrong magic, a payload over kMaxPayloadLength, a short read or a
    // closed peer (the stream is never searched for the next magic). Each fault is logged.
    Packet* ReceivePacket();
    // The same, asking `admit` with the packet's header before its payload is allocated; a packet
    // it refuses ends the read like a bad one (admit logs why).
    Packet* ReceivePacket(const std::function<bool(const uint8_t* header)>& admit);
    // Header and payload go out as one byte run, in the same chunks as a built packet would. A
    // caller that holds a channel lock passes reportClose false: the socket then stays marked
    // connected, and its closing is reported when it is closed, outside that lock.
    bool SendPacket(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags,
                    bool reportClose = true);

    bool IsSocketConnected() const { return _connected.load(); }
    int GetHandle() const { return _socket; }
    int GetLastError() const { return _lastError; }
    void SetSink(ICommEvent* sink) { _sink.store(sink); }
    ICommEvent* GetSink() const { return _sink.load(); }
    void SetReceiveTimeout(uint32_t milliseconds) { _receiveTimeoutMs = milliseconds; }
    // How long one send may wait without any byte going out; 0 waits without limit. When it runs
    // out the send fails with a log line and the socket is shut down both ways, so its reader ends.
    void SetSendTimeout(uint32_t milliseconds);
    uint32_t GetSendTimeout() const { return _sendTimeoutMs.load(); }
    void SetConnectRetry(uint32_t totalMs, uint32_t intervalMs);
    void ResetSocketCounters();
    CommCounters GetSocketCounters();
    // Number of send system calls made so far; shows how a large write was cut.
    uint64_t GetSendCallCount() const { return _sendCalls.load(); }

    std::recursive_mutex& Lock() { return _lock; }

protected:
    // The connected flag is cleared exactly once, by whoever sees the end first.
    void _ReportClosed();
    bool _SendGather(iovec* pieces, int count, size_t total, bool reportClose = true);
    // Gives a connected handle the send time-out (after connect: the option bounds connect too).
    void _ApplySendTimeout();
    // One connection attempt on the current handle: 0 when connected, else the error (ECANCELED
    // once cancelled).
    int _ConnectOnce(const sockaddr_in& address);

    std::atomic<int> _lastError{0};
    int _socket = -1;
    std::atomic<ICommEvent*> _sink{nullptr};
    std::atomic<bool> _connected{false};
    std::atomic<uint32_t> _receiveTimeoutMs{kDefaultReceiveTimeoutMs};
    std::atomic<uint32_t> _sendTimeoutMs{kDefaultSendTimeoutMs};
    std::recursive_mutex _lock;
    std::mutex _sendLock;
    std::mutex _countersLock;
    CommCounters _counters;
    std::atomic<uint64_t> _sendCalls{0};
    uint32_t _connectRetryTotalMs = kConnectRetryTotalMs;
    uint32_t _connectRetryIntervalMs = kConnectRetryIntervalMs;
    // Cancel: the flag, and the wake-up of Connect's pause between attempts.
    std::atomic<bool> _cancelled{false};
    std::mutex _retryLock;
    std::condition_variable _retryWake;
};

}
