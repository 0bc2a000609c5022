#pragma once

#include "server/shared/RemoteTypes.h"

#include <cstdint>

namespace Corvane::RemoteAPI {

class Packet;

// What a channel reports to its owner.
class ICommEvent
{
public:
    virtual ~ICommEvent() = default;
    // A packet was queued.
    virtual void OnReceived() = 0;
    // Kept for layout compatibility; no channel raises it.
    virtual void OnSent() {}
    // The connection ended.
    virtual void OnClosed() = 0;
};

// One channel of the session.
class IComm
{
public:
    virtual ~IComm() = default;
    virtual void SetEventSink(ICommEvent* sink) = 0;
    virtual void Close() = 0;
    // The next packet, owned by the caller; null when there is none.
    virtual Packet* Receive() = 0;
    virtual bool Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags) = 0;
    virtual bool IsConnected() = 0;
    virtual void ResetCounters() = 0;
    virtual void GetCounters(CommCounters* out) = 0;
};

class ICommServer : public IComm
{
public:
    virtual bool Listen(const ChannelConfig* config) = 0;
};

class ICommServerBack : public IComm
{
public:
    virtual bool Listen(const ChannelConfig* config) = 0;
};

class ICommClient : public IComm
{
public:
    virtual bool Connect(const ChannelConfig* config) = 0;
};

class ICommClientBack : public IComm
{
public:
    virtual bool Connect(const ChannelConfig* config) = 0;
};

}
