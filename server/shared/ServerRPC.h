#pragma once

#include "server/shared/IRPC.h"
#include "server/shared/RPC.h"

namespace Corvane::RemoteAPI {

// The server endpoint: a request channel read on its own thread and a back channel for the
// server's messages.
class ServerRPC : public IServerRPC, public RPC
{
public:
    ServerRPC() = default;
    ~ServerRPC() override;

    bool Open(const ChannelConfig* request, const ChannelConfig* back, IRPCHandler* handler) override;
    bool IsConnected() override;
    void Close() override;
    bool DispatchNext() override;
    bool Send(uint32_t type, const void* data, uint32_t length) override;
    void ResetCounters() override;
    void GetCounters(CommCounters* out) override;
    void SetSendTimeout(uint32_t milliseconds) override { _sendTimeoutMs = milliseconds; }
    void SetReceiveQueueLimit(uint64_t bytes) override { _queueLimitBytes = bytes; }
    void SetHeldBytesSource(std::function<uint64_t()> source) override { _heldBytes = std::move(source); }

private:
    std::function<uint64_t()> _heldBytes;
};

}
