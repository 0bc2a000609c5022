/*
 * Opens the client's session in a fixed order: request channel, hello, acknowledgement, and only
 * then the back channel. The retry and time-out settings are handed to both channels inside
 * Connect, before either one connects. Each channel is reachable in two ways, through the base
 * class's pointers and through a mutex-guarded pair that lets Cancel reach it from another thread.
 * Every failure after the channels exist goes through the same teardown, which empties the guarded
 * pair before the base class closes.
 */
#include "server/shared/ClientRPC.h"

#include "server/shared/CommTCPSocketClient.h"
#include "server/shared/Packet.h"

#include <memory>

namespace Corvane::RemoteAPI {

IClientRPC* CreateClientRPC()
{
    return new ClientRPC();
}

ClientRPC::~ClientRPC()
{
    _CloseChannels();
}

void ClientRPC::SetConnectRetry(uint32_t totalMs, uint32_t intervalMs)
{
    _retryTotalMs = totalMs;
    _retryIntervalMs = intervalMs;
}

bool ClientRPC::Connect(const ChannelConfig* request, const ChannelConfig* back, IRPCHandlerClient* handler)
{
    // Refuses while either channel of an earlier session is still set, and leaves that session as
    // it is.
    if (!handler || _incoming.load() || _outgoing.load())
        return false;
    auto* requestChannel = new CommTCPSocketClient();
    auto* backChannel = new CommTCPSocketClientBack();
    requestChannel->SetConnectRetry(_retryTotalMs, _retryIntervalMs);
    requestChannel->SetSendTimeout(_sendTimeoutMs);
    backChannel->SetSendTimeout(_sendTimeoutMs);
    backChannel->SetQueueLimit(_queueLimitBytes);
    backChannel->SetConnectRetry(_retryTotalMs, _retryIntervalMs);
    _outgoing = requestChannel;
    _incoming = backChannel;
    _handler = handler;
    {
        // Published before the flag is read below, while Cancel sets the flag before it takes this
        // lock. So either Cancel finds the channels here, or the check below sees the flag.
        std::lock_guard<std::mutex> guard(_channelsLock);
        _requestChannel = requestChannel;
        _backChannel = backChannel;
    }

    auto fail = [this] {
        _CloseChannels();
        return false;
    };
    // A Cancel that came before the channels could be reached.
    if (_cancelled)
        return fail();
    if (!requestChannel->Connect(request))
        return fail();

    ClientHello hello;
    hello.pluginId = handler->GetPluginId();
    hello.versionMajor = handler->GetVersionMajor();
    hello.versionMinor = handler->GetVersionMinor();
    hello.versionBuild = handler->GetVersionBuild();
    hello.SetClientName(handler->GetClientName());
    hello.SetProductName(handler->GetProductName());
    uint8_t payload[ClientHello::kSize];
    hello.Write(payload);
    if (!requestChannel->Send(uint32_t(PacketKind::Hello), 0, payload, ClientHello::kSize, PacketFlags::Hello))
        return fail();

    std::unique_ptr<Packet> reply(requestChannel->Receive());
    // No reply and a reply of another kind both end the session.
    if (!reply || reply->GetKind() != uint32_t(PacketKind::Ack))
        return fail();
    reply.reset();

    backChannel->SetEventSink(this);
    // The second look at the flag catches a Cancel that arrived after the back channel had
    // connected.
    if (!backChannel->Connect(back) || _cancelled)
        return fail();
    return true;
}

void ClientRPC::Cancel()
{
    _cancelled = true;
    std::lock_guard<std::mutex> guard(_channelsLock);
    if (_requestChannel)
        _requestChannel->Cancel();
    if (_backChannel)
        _backChannel->Cancel();
}

void ClientRPC::_CloseChannels()
{
    {
        // Waits for a Cancel that is still using the pointers, so no channel is closed under it.
        std::lock_guard<std::mutex> guard(_channelsLock);
        _requestChannel = nullptr;
        _backChannel = nullptr;
    }
    RPC::Close();
}

bool ClientRPC::IsConnected()
{
    return IsIncomingConnected();
}

void ClientRPC::Close()
{
    _CloseChannels();
}

bool ClientRPC::DispatchNext()
{
    return RPC::DispatchNext();
}

bool ClientRPC::Send(uint32_t type, const void* data, uint32_t length)
{
    // Once the back connection has ended the server reads nothing more, yet the first write after
    // its close still succeeds (only the next one hears the peer's reset): the message would be
    // lost and reported as sent.
    if (IsClosed() || !IsIncomingConnected())
        return false;
    return SendMessage(type, data, length);
}

void ClientRPC::ResetCounters()
{
    ResetOutgoingCounters();
}

void ClientRPC::GetCounters(CommCounters* out)
{
    GetOutgoingCounters(out);
}

}
