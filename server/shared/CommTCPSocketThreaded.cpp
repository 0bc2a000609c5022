/*
 * Gives a socket a thread of its own and a queue between that thread and the channel's owner. On
 * the thread, ReceiveLoop lets _WaitForPacket wait, has _AdmitToQueue judge the header, checks
 * hellos, sends a requested Ack, queues the packet and tells the sink; PopPacket takes it out for
 * the owner. _lock guards _queue, _queuedBytes and _peer, and is not held during a send or while
 * the sink is called. A subclass must stop the thread in its own destructor, before the base part
 * goes.
 */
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
    // Set before Start because the new thread tests it at once and would end if it were still
    // false. If the thread cannot start, the flag is cleared and the socket closed again.
    _running = true;
    if (Start())
        return true;
    _running = false;
    CommTCPSocket::Close();
    return false;
}

void CommTCPSocketThreaded::WakeThread()
{
    // Cleared before the shutdowns, so that a thread woken by them sees it and leaves its loop. A
    // shutdown keeps the descriptors open, so their numbers are not reused while the thread still
    // works with them.
    _running = false;
    Shutdown();
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer())
        peer->Shutdown();
}

void CommTCPSocketThreaded::_CloseOwnSocket()
{
    // A started thread may be waiting on this descriptor, so it is only shut down: that ends the
    // wait, and a listener is then closed by _Accept on the thread itself.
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
        // A listener that was shut down ends up here. It is closed by the thread that was using
        // it, and -1 tells Run to finish.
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
        // Swapped out so that the socket is destroyed after the lock is released, and its closing
        // is not carried out under the channel's lock. A caller that still has a copy from
        // _GetPeer puts the closing off until it lets go.
        peer.swap(_peer);
    }
    peer.reset();
}

bool CommTCPSocketThreaded::_AdmitToQueue(const uint8_t* header)
{
    const uint32_t kind = ReadU32(header + kHeaderOffsetKind);
    const uint32_t flags = ReadU32(header + kHeaderOffsetFlags);
    // A discarded packet is never queued, and a flushing one empties the queue before it goes in.
    if (kind == uint32_t(PacketKind::Discard) || (flags & PacketFlags::FlushQueue) != 0)
        return true;
    const uint64_t size = kPacketHeaderSize + uint64_t(ReadU32(header + kHeaderOffsetLength));
    const uint64_t limit = _queueLimitBytes;
    // Asked before the lock is taken, so that the callback does not run under it.
    const uint64_t held = _heldBytes ? _heldBytes() : 0;
    std::lock_guard<std::recursive_mutex> guard(_lock);
    // With nothing queued and nothing held a packet passes whatever its size, as one larger than
    // the limit could otherwise never be received. With a limit of 1000 bytes, 600 queued and 300
    // held, a packet of 100 with its header just fits and one of 101 is refused.
    if ((_queue.empty() && held == 0) || _queuedBytes + held + size <= limit)
        return true;
    if (held == 0)
        GetMgrConsole()->Error("RPC: the receive queue holds %llu bytes in %zu undispatched packets; a packet of %llu "
                               "bytes would pass its limit of %llu bytes; refused, closing the connection.\n",
                               static_cast<unsigned long long>(_queuedBytes), _queue.size(),
                               static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
    else
        GetMgrConsole()->Error("RPC: the receive queue holds %llu bytes in %zu undispatched packets and %llu bytes of "
                               "received messages wait to be applied; a packet of %llu bytes would pass their limit "
                               "of %llu bytes; refused, closing the connection.\n",
                               static_cast<unsigned long long>(_queuedBytes), _queue.size(),
                               static_cast<unsigned long long>(held), static_cast<unsigned long long>(size),
                               static_cast<unsigned long long>(limit));
    return false;
}

// Does no waiting of its own and leaves that to ReceivePacket. A subclass with other sockets to
// watch overrides it; false ends the loop.
bool CommTCPSocketThreaded::_WaitForPacket(CommTCPSocket*)
{
    return true;
}

void CommTCPSocketThreaded::ReceiveLoop(CommTCPSocket* source)
{
    source->SetReceiveTimeout(0);
    const auto admit = [this](const uint8_t* header) { return _AdmitToQueue(header); };
    while (_running) {
        if (!_WaitForPacket(source))
            break;
        Packet* packet = source->ReceivePacket(admit);
        if (!packet)
            break;
        // The stop may have come while the packet was being read. It is dropped without an Ack, so
        // its sender is not told that it arrived.
        if (!_running) {
            delete packet;
            break;
        }
        const uint32_t kind = packet->GetKind();
        if (kind == uint32_t(PacketKind::Hello)) {
            const uint32_t length = packet->GetPayloadLength();
            const char* why = nullptr;
            // The length is tested first, so the marker is read only from a payload known to hold
            // it. The log below asks for 4 bytes for the same reason.
            if (length != ClientHello::kSize)
                why = "its length is not 532 bytes";
            else if (ReadU32(packet->GetPayload()) != ClientHello::kMarkerValue)
                why = "its marker is not 1000";
            if (why) {
                if (length >= 4)
                    GetMgrConsole()->Error("RPC: refused a hello of %u bytes with marker %u: %s; closing the "
                                           "connection.\n",
                                           length, ReadU32(packet->GetPayload()), why);
                else
                    GetMgrConsole()->Error("RPC: refused a hello of %u bytes: %s; closing the connection.\n",
                                           length, why);
                // No lock: a client that does not read must not hold up the channel's owner.
                source->SendPacket(uint32_t(PacketKind::Reject), 0, nullptr, 0, 0, false);
                delete packet;
                break;
            }
            // A later hello never reaches the queue, so its flags flush nothing and the session
            // that holds the server never hears of it.
            if (_helloTaken.exchange(true)) {
                ClientHello hello;
                hello.Read(packet->GetPayload(), length);
                GetMgrConsole()->Error("RPC: refused a further hello from '%s': this server already has its client; "
                                       "closing the connection.\n",
                                       hello.clientName);
                source->SendPacket(uint32_t(PacketKind::Reject), 0, nullptr, 0, 0, false);
                delete packet;
                break;
            }
        }
        // The Ack goes out before queueing, so it says that the packet was received, not that it
        // was handled. If it cannot be sent, the loop ends and the packet is not queued.
        if (packet->IsAckRequested() &&
            !source->SendPacket(uint32_t(PacketKind::Ack), 0, nullptr, 0, 0, false)) {
            delete packet;
            break;
        }
        // Tested after the Ack, so a Discard that asks for one is still answered.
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
                // Zeroed because the new packet's size is added below in every case: with 300
                // bytes queued, a flushing packet of 40 leaves 40.
                _queuedBytes = 0;
                _queue.push_back(packet);
            } else if (packet->IsQueueFront()) {
                _queue.push_front(packet);
            } else {
                _queue.push_back(packet);
            }
            _queuedBytes += packet->GetSize();
        }
        // Told once the packet is queued and the lock released, so it can be taken at once. Its
        // taker may have deleted it by now, so `packet` must not be used from here on.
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
    _queuedBytes = 0;
}

// Ownership passes to the caller, who must delete the packet. Null means that the queue is empty,
// not that the connection has ended.
Packet* CommTCPSocketThreaded::PopPacket()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_queue.empty())
        return nullptr;
    Packet* packet = _queue.front();
    _queue.pop_front();
    _queuedBytes -= packet->GetSize();
    return packet;
}

size_t CommTCPSocketThreaded::GetQueueLength()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _queue.size();
}

// Bytes reported by the _heldBytes callback are not included, although _AdmitToQueue counts them
// towards the limit.
uint64_t CommTCPSocketThreaded::GetQueuedBytes()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _queuedBytes;
}

}
