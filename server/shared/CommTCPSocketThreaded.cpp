#include "server/shared/CommTCPSocketThreaded.h"

#include "server/shared/Packet.h"

#include "core/IMgrConsole.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Corvane::RemoteAPI {

CommTCPSocketThreaded::~CommTCPSocketThreaded()
{
    // A subclass has stopped the thread already; what it left queued goes now.
    ClearQueue();
}

bool CommTCPSocketThreaded::Listen(const ChannelConfig* config)
{
    return CommTCPSocket::Listen(config) && _StartThread();
}

bool CommTCPSocketThreaded::_StartThread()
{
    _running = true;
    if (Start())
        return true;
    _running = false;
    CommTCPSocket::Close();
    return false;
}

void CommTCPSocketThreaded::WakeThread()
{
    _running = false;
    Shutdown();
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer())
        peer->Shutdown();
}

void CommTCPSocketThreaded::_CloseOwnSocket()
{
    const int state = GetState();
    if (state == StateStarted || state == StateRunning)
        Shutdown();
    else
        Close();
}

int CommTCPSocketThreaded::_Accept()
{
    for (;;) {
        const int handle = ::accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (handle >= 0)
            return handle;
        const int error = errno;
        // A connection that was reset while it waited in the backlog is not the listener's fault.
        if (error == EINTR || error == ECONNABORTED)
            continue;
        _lastError = error;
        std::lock_guard<std::recursive_mutex> guard(_lock);
        CommTCPSocket::Close();
        return -1;
    }
}

std::shared_ptr<CommTCPSocket> CommTCPSocketThreaded::_GetPeer()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _peer;
}

void CommTCPSocketThreaded::_DropPeer()
{
    std::shared_ptr<CommTCPSocket> peer;
    {
        std::lock_guard<std::recursive_mutex> guard(_lock);
        peer.swap(_peer);
    }
    peer.reset();
}

void CommTCPSocketThreaded::ReceiveLoop(CommTCPSocket* source)
{
    source->SetReceiveTimeout(0);
    while (_running) {
        Packet* packet = source->ReceivePacket();
        if (!packet)
            break;
        if (!_running) {
            delete packet;
            break;
        }
        const uint32_t kind = packet->GetKind();
        if (kind == uint32_t(PacketKind::Hello) &&
            (packet->GetPayloadLength() != ClientHello::kSize ||
             ReadU32(packet->GetPayload()) != ClientHello::kMarkerValue)) {
            GetMgrConsole()->Error("RPC: refused a hello of %u bytes; closing the connection.\n",
                                   packet->GetPayloadLength());
            {
                std::lock_guard<std::recursive_mutex> guard(_lock);
                source->SendPacket(uint32_t(PacketKind::Reject), 0, nullptr, 0, 0, false);
            }
            delete packet;
            break;
        }
        if (packet->IsAckRequested()) {
            bool acknowledged;
            {
                std::lock_guard<std::recursive_mutex> guard(_lock);
                acknowledged = source->SendPacket(uint32_t(PacketKind::Ack), 0, nullptr, 0, 0, false);
            }
            if (!acknowledged) {
                delete packet;
                break;
            }
        }
        if (kind == uint32_t(PacketKind::Discard)) {
            delete packet;
            continue;
        }
        {
            std::lock_guard<std::recursive_mutex> guard(_lock);
            if (packet->IsFlushQueue()) {
                for (Packet* stale : _queue)
                    delete stale;
                _queue.clear();
                _queue.push_back(packet);
            } else if (packet->IsQueueFront()) {
                _queue.push_front(packet);
            } else {
                _queue.push_back(packet);
            }
        }
        if (ICommEvent* sink = GetSink())
            sink->OnReceived();
    }
}

void CommTCPSocketThreaded::ClearQueue()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    for (Packet* packet : _queue)
        delete packet;
    _queue.clear();
}

Packet* CommTCPSocketThreaded::PopPacket()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_queue.empty())
        return nullptr;
    Packet* packet = _queue.front();
    _queue.pop_front();
    return packet;
}

size_t CommTCPSocketThreaded::GetQueueLength()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _queue.size();
}

}
