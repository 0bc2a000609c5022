#include "server/shared/ServerRPC.h"

#include "server/shared/CommTCPSocketServer.h"
#include "server/shared/Packet.h"

namespace Corvane::RemoteAPI {

IServerRPC* CreateServerRPC()
{
    return new ServerRPC();
}

ServerRPC::~ServerRPC()
{
    RPC::Close();
}

bool ServerRPC::Open(const ChannelConfig* request, const ChannelConfig* back, IRPCHandler* handler)
{
    if (_incoming.load() || _outgoing.load())
        return false; // already open
    auto* requestChannel = new CommTCPSocketServer();
    auto* backChannel = new CommTCPSocketServerBack();
    _incoming = requestChannel;
    _outgoing = backChannel;
    _handler = handler;
    for (CommTCPSocketThreaded* channel : {static_cast<CommTCPSocketThreaded*>(requestChannel),
                                           static_cast<CommTCPSocketThreaded*>(backChannel)}) {
        channel->SetSendTimeout(_sendTimeoutMs);
        channel->SetQueueLimit(_queueLimitBytes);
    }
    requestChannel->SetHeldBytesSource(_heldBytes);
    requestChannel->SetEventSink(this);
    if (requestChannel->Listen(request) && backChannel->Listen(back))
        return true;
    RPC::Close();
    return false;
}

bool ServerRPC::IsConnected()
{
    return IsIncomingConnected();
}

void ServerRPC::Close()
{
    RPC::Close();
}

bool ServerRPC::DispatchNext()
{
    return RPC::DispatchNext();
}

bool ServerRPC::Send(uint32_t type, const void* data, uint32_t length)
{
    // With a client on the request channel whose back connection is not accepted yet, the message
    // waits for it: the client connects its back channel only after its hello was acknowledged, so
    // replies to its first messages may well come first.
    auto* back = dynamic_cast<CommTCPSocketServerBack*>(_outgoing.load());
    if (!back)
        return false;
    const bool hold = !_closed && IsIncomingConnected();
    return back->SendOrHold(uint32_t(PacketKind::Message), type, data, length, 0, hold);
}

void ServerRPC::ResetCounters()
{
    ResetOutgoingCounters();
}

void ServerRPC::GetCounters(CommCounters* out)
{
    GetOutgoingCounters(out);
}

}
