#include "server/shared/ServerRPC.h"

#include "server/shared/CommTCPSocketServer.h"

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
    return SendMessage(type, data, length);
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
