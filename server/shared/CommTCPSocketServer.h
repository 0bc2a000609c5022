#pragma once

#include "server/shared/CommTCPSocketThreaded.h"
#include "server/shared/IComm.h"

#include <condition_variable>
#include <mutex>

namespace Corvane::RemoteAPI {

// The server's request channel: accepts one client at a time, reads its packets on the channel's
// thread and queues them; the owner takes them with Receive.
class CommTCPSocketServer : public ICommServer, public CommTCPSocketThreaded
{
public:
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
};

// The server's back channel: holds the first client that connects until the endpoint goes away;
// every message to the client goes out through it from the sending thread, under the lock.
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

protected:
    void WakeThread() override;

    // Signalled once, when the endpoint goes away. A flag with its condition rather than a reset
    // event, so that a release that comes before the thread waits is never lost.
    std::mutex _releaseLock;
    std::condition_variable _releaseSignal;
    bool _released = false;
};

}
