#pragma once

#include "server/shared/CommTCPSocket.h"
#include "server/shared/IRPC.h"
#include "server/shared/RPC.h"

#include <atomic>
#include <mutex>

namespace Corvane::RemoteAPI {

class CommTCPSocketClient;
class CommTCPSocketClientBack;

// The client endpoint: a plain request channel written on the caller's thread and a back channel
// whose thread queues the server's messages and announces them to the handler.
class ClientRPC : public IClientRPC, public RPC
{
public:
    ClientRPC() = default;
    ~ClientRPC() override;

    // Connects the request channel (with retries), exchanges the hello, then connects the back
    // channel; on any failure both channels are closed and deleted.
    bool Connect(const ChannelConfig* request, const ChannelConfig* back, IRPCHandlerClient* handler) override;
    bool IsConnected() override;
    void Close() override;
    bool DispatchNext() override;
    bool Send(uint32_t type, const void* data, uint32_t length) override;
    void ResetCounters() override;
    void GetCounters(CommCounters* out) override;
    void SetSendTimeout(uint32_t milliseconds) override { _sendTimeoutMs = milliseconds; }
    void SetReceiveQueueLimit(uint64_t bytes) override { _queueLimitBytes = bytes; }

    // How long refused connection attempts are repeated, and how often; for the next Connect.
    void SetConnectRetry(uint32_t totalMs, uint32_t intervalMs);

    // From any thread, for good: a Connect in progress fails soon (its attempts, retries and the
    // wait for the hello's reply end), a Send blocked on a peer that does not read fails, and both
    // channels are shut down, so the session is over. Close still tears the endpoint down.
    void Cancel();
    bool IsCancelled() const { return _cancelled.load(); }

private:
    // Both channels leave Cancel's reach before they are closed and deleted.
    void _CloseChannels();

    std::atomic<bool> _cancelled{false};
    // Guards the two pointers below, through which Cancel reaches the channels.
    std::mutex _channelsLock;
    CommTCPSocketClient* _requestChannel = nullptr;
    CommTCPSocketClientBack* _backChannel = nullptr;

    uint32_t _retryTotalMs = CommTCPSocket::kConnectRetryTotalMs;
    uint32_t _retryIntervalMs = CommTCPSocket::kConnectRetryIntervalMs;
};

}
