#pragma once

#include "server/shared/CommTCPSocketThreaded.h"
#include "server/shared/IComm.h"

namespace Corvane::RemoteAPI {

// The client's request channel: a plain socket; it reads only the reply to its hello.
class CommTCPSocketClient : public ICommClient, public CommTCPSocket
{
public:
    CommTCPSocketClient() = default;

    void SetEventSink(ICommEvent* sink) override;
    void Close() override;
    // Waits for the next packet, at most the receive time-out between bytes.
    Packet* Receive() override;
    bool Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags) override;
    bool IsConnected() override;
    void ResetCounters() override;
    void GetCounters(CommCounters* out) override;
    bool Connect(const ChannelConfig* config) override;
};

// The client's back channel: a socket whose thread reads, queues and announces the server's
// packets.
class CommTCPSocketClientBack : public ICommClientBack, public CommTCPSocketThreaded
{
public:
    CommTCPSocketClientBack() = default;
    ~CommTCPSocketClientBack() override;

    void SetEventSink(ICommEvent* sink) override;
    void Close() override;
    Packet* Receive() override;
    bool Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags) override;
    bool IsConnected() override;
    void ResetCounters() override;
    void GetCounters(CommCounters* out) override;
    bool Connect(const ChannelConfig* config) override;

    void Run() override;
};

}
