#include "server/shared/CommTCPSocketServer.h"

#include "server/shared/Packet.h"

#include "core/IMgrConsole.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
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
    // Wakes the thread wherever it waits (accept, a read, an Ack to a client that does not read), so
    // that deleting the channel afterwards only joins it.
    _running = false;
    _CloseOwnSocket();
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer())
        peer->Shutdown();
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
            _peer->SetSendTimeout(GetSendTimeout());
            peer = _peer;
        }
        ReceiveLoop(peer.get());
        _AnswerThoseTurnedAway();
        _listenerWatched = true;
        ClearQueue();
        peer.reset();
        _DropPeer();
    }
}

bool CommTCPSocketServer::_WaitForPacket(CommTCPSocket* source)
{
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> entries;
    while (_running) {
        entries.clear();
        entries.push_back({source->GetHandle(), POLLIN, 0});
        entries.push_back({_listenerWatched ? _socket : -1, POLLIN, 0});
        int timeoutMs = -1;
        const Clock::time_point now = Clock::now();
        for (const Unwelcome& entry : _unwelcome) {
            entries.push_back({entry.socket->GetHandle(), POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(entry.deadline - now).count();
            const int leftMs = int(std::clamp<long long>(left, 0, kTurnAwayHelloMs));
            timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
        }
        const int ready = ::poll(entries.data(), entries.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Without poll the client is still read; only the turning away stops.
            _unwelcome.clear();
            return true;
        }
        // Those that answered or ran out go first, from the back so that the indices hold.
        const Clock::time_point after = Clock::now();
        for (size_t index = _unwelcome.size(); index-- > 0;) {
            if (entries[index + 2].revents != 0) {
                _TurnAway(*_unwelcome[index].socket);
            } else if (after >= _unwelcome[index].deadline) {
                GetMgrConsole()->Error("RPC: a further connection sent no hello within %d ms while this server has "
                                       "its client; closed.\n",
                                       kTurnAwayHelloMs);
            } else {
                continue;
            }
            _unwelcome.erase(_unwelcome.begin() + std::ptrdiff_t(index));
        }
        if (entries[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            _listenerWatched = false; // the channel is closing; the client's read ends it
        else if (entries[1].revents & POLLIN)
            _AcceptToTurnAway();
        if (entries[0].revents != 0)
            return true;
    }
    return false;
}

void CommTCPSocketServer::_AnswerThoseTurnedAway()
{
    // Those being turned away still hear their Reject if their opening packet comes within a short
    // read's time; the silent ones are closed then. The server refuses a later hello anyway.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kTurnAwayReadMs);
    std::vector<pollfd> entries;
    while (!_unwelcome.empty() && _running) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        entries.clear();
        for (const Unwelcome& entry : _unwelcome)
            entries.push_back({entry.socket->GetHandle(), POLLIN, 0});
        const int ready = ::poll(entries.data(), entries.size(), int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        for (size_t index = _unwelcome.size(); index-- > 0;) {
            if (entries[index].revents == 0)
                continue;
            _TurnAway(*_unwelcome[index].socket);
            _unwelcome.erase(_unwelcome.begin() + std::ptrdiff_t(index));
        }
    }
    _unwelcome.clear();
}

void CommTCPSocketServer::_AcceptToTurnAway()
{
    const int handle = ::accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (handle < 0)
        return; // gone from the backlog already, or the listener is closing: nothing to turn away
    auto socket = std::make_unique<CommTCPSocket>(handle, nullptr);
    socket->SetReceiveTimeout(kTurnAwayReadMs);
    socket->SetSendTimeout(kTurnAwaySendMs);
    _unwelcome.push_back(
        {std::move(socket), std::chrono::steady_clock::now() + std::chrono::milliseconds(kTurnAwayHelloMs)});
}

void CommTCPSocketServer::_TurnAway(CommTCPSocket& socket)
{
    // Nothing larger than a hello is read from a connection that is not served.
    const auto admit = [](const uint8_t* header) {
        if (ReadU32(header + kHeaderOffsetLength) <= ClientHello::kSize)
            return true;
        GetMgrConsole()->Error("RPC: a further connection sent a packet of %u bytes while this server has its "
                               "client; closed.\n",
                               ReadU32(header + kHeaderOffsetLength));
        return false;
    };
    std::unique_ptr<Packet> packet(socket.ReceivePacket(admit));
    if (!packet)
        return; // the peer left, or sent what is not a packet (logged)
    if (packet->GetKind() == uint32_t(PacketKind::Hello)) {
        ClientHello hello;
        hello.Read(packet->GetPayload(), packet->GetPayloadLength());
        GetMgrConsole()->Error("RPC: refused a further hello from '%s': this server already has its client; "
                               "closing the connection.\n",
                               hello.clientName);
    } else {
        GetMgrConsole()->Error("RPC: a further connection sent packet kind %u in place of a hello while this server "
                               "has its client; rejected, closing the connection.\n",
                               packet->GetKind());
    }
    socket.SendPacket(uint32_t(PacketKind::Reject), 0, nullptr, 0, 0);
}

// --- back channel

CommTCPSocketServerBack::~CommTCPSocketServerBack()
{
    Stop();
    ClearQueue();
    if (!_held.empty())
        GetMgrConsole()->Warning("RPC: the client never connected its back channel; %zu messages kept for it are "
                                 "dropped.\n",
                                 _held.size());
    for (Packet* packet : _held)
        delete packet;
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
    // Shut down rather than closed: a sending thread may sit in a send on it, and it wakes now; the
    // handle goes with the last holder of the peer.
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer())
        peer->Shutdown();
}

Packet* CommTCPSocketServerBack::Receive()
{
    std::shared_ptr<CommTCPSocket> peer = _GetPeer();
    return peer ? peer->ReceivePacket() : nullptr;
}

bool CommTCPSocketServerBack::Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags)
{
    return SendOrHold(kind, type, data, length, flags, false);
}

bool CommTCPSocketServerBack::SendOrHold(uint32_t kind, uint32_t type, const void* data, uint32_t length,
                                         uint32_t flags, bool hold)
{
    std::shared_ptr<CommTCPSocket> peer;
    {
        std::lock_guard<std::recursive_mutex> guard(_lock);
        if (_peer && !_delivering) {
            peer = _peer;
        } else if (_peer || hold) {
            if (length > kMaxPayloadLength || (length && !data))
                return false;
            const uint64_t size = kPacketHeaderSize + uint64_t(length);
            const uint64_t limit = GetQueueLimit();
            if (!_held.empty() && _heldBytes + size > limit) {
                GetMgrConsole()->Error("RPC: %zu messages of %llu bytes already wait for the client's back "
                                       "connection (limit %llu bytes); message %u of %u bytes dropped.\n",
                                       _held.size(), static_cast<unsigned long long>(_heldBytes),
                                       static_cast<unsigned long long>(limit), type, length);
                return false;
            }
            auto* packet = new Packet(kind, type, data, length);
            if (!packet->IsValid()) {
                GetMgrConsole()->Error("RPC: no memory to keep message %u of %u bytes for the client; dropped.\n",
                                       type, length);
                delete packet;
                return false;
            }
            packet->SetFlags(flags);
            _held.push_back(packet);
            _heldBytes += packet->GetSize();
            return true;
        } else {
            return false;
        }
    }
    return peer->SendPacket(kind, type, data, length, flags);
}

size_t CommTCPSocketServerBack::GetHeldCount()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _held.size();
}

void CommTCPSocketServerBack::_DeliverHeld(CommTCPSocket& peer)
{
    for (;;) {
        std::unique_ptr<Packet> packet;
        {
            std::lock_guard<std::recursive_mutex> guard(_lock);
            if (_held.empty()) {
                _delivering = false;
                return;
            }
            packet.reset(_held.front());
            _held.pop_front();
            _heldBytes -= packet->GetSize();
        }
        if (peer.SendPacket(packet->GetKind(), packet->GetMessageType(), packet->GetPayload(),
                            packet->GetPayloadLength(), packet->GetFlags()))
            continue;
        std::lock_guard<std::recursive_mutex> guard(_lock);
        GetMgrConsole()->Error("RPC: the client's back connection failed; %zu messages kept for it are dropped.\n",
                               _held.size() + 1);
        for (Packet* stale : _held)
            delete stale;
        _held.clear();
        _heldBytes = 0;
        _delivering = false;
        return;
    }
}

bool CommTCPSocketServerBack::IsConnected()
{
    std::shared_ptr<CommTCPSocket> peer = _GetPeer();
    return peer && peer->IsSocketConnected();
}

void CommTCPSocketServerBack::ResetCounters()
{
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer())
        peer->ResetSocketCounters();
}

void CommTCPSocketServerBack::GetCounters(CommCounters* out)
{
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer(); peer && out)
        *out = peer->GetSocketCounters();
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
        auto peer = std::make_shared<CommTCPSocket>(handle, nullptr);
        peer->SetSendTimeout(GetSendTimeout());
        bool deliver;
        {
            std::lock_guard<std::recursive_mutex> guard(_lock);
            _peer = peer;
            deliver = _delivering = !_held.empty();
        }
        if (deliver)
            _DeliverHeld(*peer);
        peer.reset();
        {
            std::unique_lock<std::mutex> lock(_releaseLock);
            _releaseSignal.wait(lock, [this] { return _released; });
        }
        _DropPeer();
    }
}

}
