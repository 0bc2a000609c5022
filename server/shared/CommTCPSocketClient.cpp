#include "server/shared/CommTCPSocketClient.h"

namespace Corvane::RemoteAPI {

// --- request channel

void CommTCPSocketClient::SetEventSink(ICommEvent*)
{
}

void CommTCPSocketClient::Close()
{
    // Shut down first: a thread blocked in a send to a server that stopped reading wakes now.
    Shutdown();
    CommTCPSocket::Close();
}

Packet* CommTCPSocketClient::Receive()
{
    return ReceivePacket();
}

bool CommTCPSocketClient::Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags)
{
    return SendPacket(kind, type, data, length, flags);
}

bool CommTCPSocketClient::IsConnected()
{
    return IsSocketConnected();
}

void CommTCPSocketClient::ResetCounters()
{
    ResetSocketCounters();
}

void CommTCPSocketClient::GetCounters(CommCounters* out)
{
    if (out)
        *out = GetSocketCounters();
}

bool CommTCPSocketClient::Connect(const ChannelConfig* config)
{
    return CommTCPSocket::Connect(config);
}

// --- back channel

CommTCPSocketClientBack::~CommTCPSocketClientBack()
{
    Stop();
    ClearQueue();
}

void CommTCPSocketClientBack::SetEventSink(ICommEvent* sink)
{
    SetSink(sink);
}

void CommTCPSocketClientBack::Close()
{
    _CloseOwnSocket();
}

Packet* CommTCPSocketClientBack::Receive()
{
    return PopPacket();
}

bool CommTCPSocketClientBack::Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags)
{
    // No channel lock across a send that may block; the socket's writer lock keeps packets whole.
    return SendPacket(kind, type, data, length, flags);
}

bool CommTCPSocketClientBack::IsConnected()
{
    return IsSocketConnected();
}

void CommTCPSocketClientBack::ResetCounters()
{
    ResetSocketCounters();
}

void CommTCPSocketClientBack::GetCounters(CommCounters* out)
{
    if (out)
        *out = GetSocketCounters();
}

bool CommTCPSocketClientBack::Connect(const ChannelConfig* config)
{
    return CommTCPSocket::Connect(config) && _StartThread();
}

void CommTCPSocketClientBack::Run()
{
    ReceiveLoop(this);
}

}
