#include "server/shared/CommTCPSocketServer.h"

#include "server/shared/Packet.h"

#include <unistd.h>

namespace Corvane::RemoteAPI {

// --- request channel

CommTCPSocketServer::~CommTCPSocketServer()
{
    SetSink(nullptr); // the peer keeps its own copy and still reports its closing
    Stop();
    ClearQueue();
}

void CommTCPSocketServer::SetEventSink(ICommEvent* sink)
{
    SetSink(sink);
}

void CommTCPSocketServer::Close()
{
    _CloseOwnSocket();
}

Packet* CommTCPSocketServer::Receive()
{
    return PopPacket();
}

bool CommTCPSocketServer::Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags)
{
    std::shared_ptr<CommTCPSocket> peer = _GetPeer();
    return peer && peer->SendPacket(kind, type, data, length, flags);
}

bool CommTCPSocketServer::IsConnected()
{
    std::shared_ptr<CommTCPSocket> peer = _GetPeer();
    return peer && peer->IsSocketConnected();
}

void CommTCPSocketServer::ResetCounters()
{
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer())
        peer->ResetSocketCounters();
}

void CommTCPSocketServer::GetCounters(CommCounters* out)
{
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer(); peer && out)
        *out = peer->GetSocketCounters();
}

bool CommTCPSocketServer::Listen(const ChannelConfig* config)
{
    return CommTCPSocketThreaded::Listen(config);
}

void CommTCPSocketServer::Run()
{
    while (_running) {
        const int handle = _Accept();
        if (handle < 0)
            return;
        std::shared_ptr<CommTCPSocket> peer;
        {
            std::lock_guard<std::recursive_mutex> guard(_lock);
            _peer = std::make_shared<CommTCPSocket>(handle, GetSink());
            peer = _peer;
        }
        ReceiveLoop(peer.get());
        ClearQueue();
        peer.reset();
        _DropPeer();
    }
}

// --- back channel

CommTCPSocketServerBack::~CommTCPSocketServerBack()
{
    Stop();
    ClearQueue();
}

void CommTCPSocketServerBack::WakeThread()
{
    CommTCPSocketThreaded::WakeThread();
    std::lock_guard<std::mutex> guard(_releaseLock);
    _released = true;
    _releaseSignal.notify_all();
}

void CommTCPSocketServerBack::SetEventSink(ICommEvent*)
{
}

void CommTCPSocketServerBack::Close()
{
    _CloseOwnSocket();
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_peer)
        _peer->Close();
}

Packet* CommTCPSocketServerBack::Receive()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _peer ? _peer->ReceivePacket() : nullptr;
}

bool CommTCPSocketServerBack::Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _peer && _peer->SendPacket(kind, type, data, length, flags);
}

bool CommTCPSocketServerBack::IsConnected()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _peer && _peer->IsSocketConnected();
}

void CommTCPSocketServerBack::ResetCounters()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_peer)
        _peer->ResetSocketCounters();
}

void CommTCPSocketServerBack::GetCounters(CommCounters* out)
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_peer && out)
        *out = _peer->GetSocketCounters();
}

bool CommTCPSocketServerBack::Listen(const ChannelConfig* config)
{
    return CommTCPSocketThreaded::Listen(config);
}

void CommTCPSocketServerBack::Run()
{
    while (_running) {
        const int handle = _Accept();
        if (handle < 0)
            return;
        {
            std::lock_guard<std::recursive_mutex> guard(_lock);
            _peer = std::make_shared<CommTCPSocket>(handle, nullptr);
        }
        {
            std::unique_lock<std::mutex> lock(_releaseLock);
            _releaseSignal.wait(lock, [this] { return _released; });
        }
        _DropPeer();
    }
}

}
