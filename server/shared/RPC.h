#pragma once

#include "server/shared/CommTCPSocketThreaded.h"
#include "server/shared/IComm.h"
#include "server/shared/IRPC.h"

#include <atomic>

namespace Corvane::RemoteAPI {

// Ties an incoming and an outgoing channel to a handler; shared by both endpoints. The server reads
// from its request channel and writes to its back channel, the client the other way round.
//
// Once the incoming connection closes the closed flag stays set for the endpoint's lifetime: every
// later dispatch reports the connection closed, and packets still queued are never dispatched.
class RPC : public ICommEvent
{
public:
    RPC() = default;
    ~RPC() override;

    void OnReceived() override;
    void OnClosed() override;

    bool DispatchNext();
    // Closes both channels first, which wakes every thread blocked in a send or a receive on them,
    // then deletes the incoming and the outgoing channel (joining their threads) and forgets the
    // handler; the closed flag keeps its value.
    void Close();

    bool IsClosed() const { return _closed.load(); }

    // What both endpoints answer alike: the incoming connection's state, and a Message packet and
    // the counters on the outgoing channel.
    bool IsIncomingConnected();
    bool SendMessage(uint32_t type, const void* data, uint32_t length);
    void ResetOutgoingCounters();
    void GetOutgoingCounters(CommCounters* out);

protected:
    std::atomic<bool> _closed{false};
    std::atomic<IComm*> _incoming{nullptr};
    std::atomic<IComm*> _outgoing{nullptr};
    std::atomic<IRPCHandler*> _handler{nullptr};
    // For the channels the next Open or Connect makes.
    std::atomic<uint32_t> _sendTimeoutMs{CommTCPSocket::kDefaultSendTimeoutMs};
    std::atomic<uint64_t> _queueLimitBytes{CommTCPSocketThreaded::kDefaultQueueLimitBytes};
};

}
