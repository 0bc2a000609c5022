#pragma once

#include "server/shared/RemoteTypes.h"

#include <cstdint>
#include <functional>

namespace Corvane::RemoteAPI {

// Implemented by the owner of an endpoint; every call but OnPacket comes from DispatchNext.
class IRPCHandler
{
public:
    virtual ~IRPCHandler() = default;
    // A packet was queued or the connection closed; the owner decides when to dispatch. Called on
    // the channel's receive thread (or on the thread that closes the endpoint).
    virtual void OnPacket() = 0;
    virtual void OnHello(const ClientHello* hello) = 0;
    virtual void OnConnectionClosed() = 0;
    // The payload is valid only during the call; the result is not used by the transport.
    virtual bool OnMessage(uint32_t type, const void* payload, uint32_t length) = 0;
};

// The client's handler also answers what goes into its hello.
class IRPCHandlerClient : public IRPCHandler
{
public:
    virtual uint32_t GetPluginId() = 0;
    virtual uint32_t GetVersionMajor() = 0;
    virtual uint32_t GetVersionMinor() = 0;
    virtual uint32_t GetVersionBuild() = 0;
    virtual const char* GetInterfaceVersion() = 0;
    virtual const char* GetClientName() = 0;
    virtual const char* GetProductName() = 0;
};

class IRPC
{
public:
    virtual ~IRPC() = default;
    virtual bool IsConnected() = 0;
    virtual void Close() = 0;
    // Hands the next queued packet to the handler; false when there was none or the connection
    // closed (the handler then hears OnConnectionClosed, once per call).
    virtual bool DispatchNext() = 0;
    // One Message packet on the outgoing channel.
    virtual bool Send(uint32_t type, const void* data, uint32_t length) = 0;
    virtual void ResetCounters() = 0;
    virtual void GetCounters(CommCounters* out) = 0;

    // Limits for the channels of the next Open or Connect: how long a send may wait without a byte
    // going out before its connection is dropped (0: no limit), and how many bytes of undispatched
    // packets the incoming queue may hold (also the bound on messages a server keeps for a back
    // connection that is not there yet).
    virtual void SetSendTimeout(uint32_t milliseconds) { (void)milliseconds; }
    virtual void SetReceiveQueueLimit(uint64_t bytes) { (void)bytes; }
    // What the owner still holds of messages it took from the queue and has not used up yet (the
    // server's parsed scene changes of a sync, in bytes), asked on the receiving thread before each
    // packet: the queue limit bounds it and the queue together. For the next Open or Connect.
    virtual void SetHeldBytesSource(std::function<uint64_t()> source) { (void)source; }
};

class IServerRPC : public IRPC
{
public:
    virtual bool Open(const ChannelConfig* request, const ChannelConfig* back, IRPCHandler* handler) = 0;
};

class IClientRPC : public IRPC
{
public:
    virtual bool Connect(const ChannelConfig* request, const ChannelConfig* back, IRPCHandlerClient* handler) = 0;
};

// A server endpoint without channels; Open gives it its two listening channels.
IServerRPC* CreateServerRPC();
// A client endpoint without channels; Connect gives it its two connections.
IClientRPC* CreateClientRPC();

}
