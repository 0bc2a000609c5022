#include "server/shared/RPC.h"

#include "server/shared/Packet.h"

namespace Corvane::RemoteAPI {

RPC::~RPC()
{
    Close();
}

void RPC::OnReceived()
{
    if (IRPCHandler* handler = _handler.load())
        handler->OnPacket();
}

void RPC::OnClosed()
{
    _closed = true;
    if (IRPCHandler* handler = _handler.load())
        handler->OnPacket();
}

bool RPC::DispatchNext()
{
    IComm* incoming = _incoming.load();
    IRPCHandler* handler = _handler.load();
    if (!incoming || !handler)
        return false;
    if (_closed) {
        handler->OnConnectionClosed();
        return false;
    }
    Packet* packet = incoming->Receive();
    if (!packet)
        return false;
    const uint32_t kind = packet->GetKind();
    if (kind == uint32_t(PacketKind::Hello)) {
        ClientHello hello;
        if (hello.Read(packet->GetPayload(), packet->GetPayloadLength()))
            handler->OnHello(&hello);
    } else if (kind == uint32_t(PacketKind::Message)) {
        handler->OnMessage(packet->GetMessageType(), packet->GetPayload(), packet->GetPayloadLength());
    }
    delete packet;
    return true;
}

void RPC::Close()
{
    // Every thread blocked on either channel must wake before any channel is joined: the request
    // channel's thread may sit in a send on the back channel (a reply from the handler to a client
    // that does not read), which only closing the back channel ends. The channels stay reachable
    // while they close and while they are deleted, so that a closing report arriving meanwhile
    // finds them closed rather than deleted; each is forgotten before it is deleted.
    IComm* incoming = _incoming.load();
    IComm* outgoing = _outgoing.load();
    if (incoming)
        incoming->Close();
    if (outgoing)
        outgoing->Close();
    if (incoming) {
        _incoming = nullptr;
        delete incoming;
    }
    if (outgoing) {
        _outgoing = nullptr;
        delete outgoing;
    }
    _handler = nullptr;
}

bool RPC::IsIncomingConnected()
{
    IComm* incoming = _incoming.load();
    return incoming && incoming->IsConnected();
}

bool RPC::SendMessage(uint32_t type, const void* data, uint32_t length)
{
    IComm* outgoing = _outgoing.load();
    return outgoing && outgoing->Send(uint32_t(PacketKind::Message), type, data, length, 0);
}

void RPC::ResetOutgoingCounters()
{
    if (IComm* outgoing = _outgoing.load())
        outgoing->ResetCounters();
}

void RPC::GetOutgoingCounters(CommCounters* out)
{
    if (IComm* outgoing = _outgoing.load())
        outgoing->GetCounters(out);
}

}
