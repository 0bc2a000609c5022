/*
 * Runs the server's two listening channels, each with a thread of its own. On the request channel
 * Run accepts a client and stays in the inherited ReceiveLoop, which calls _WaitForPacket before
 * each packet; there one poll watches the client, the listener and the connections being turned
 * away. The back channel's Run accepts a client, sends what was held for it and waits to be
 * released, while messages go out on the callers' threads. Other threads reach the client through
 * a shared_ptr copied from _peer under _lock, so the socket outlives a drop that happens
 * meanwhile.
 */
#include "server/shared/CommTCPSocketServer.h"

#include "server/shared/Packet.h"

#include "core/IMgrConsole.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Corvane::RemoteAPI {

// --- request channel

CommTCPSocketServer::~CommTCPSocketServer()
{
    SetSink(nullptr); // the peer keeps its own copy and still reports its closing
    // The thread runs this class's Run and _WaitForPacket and uses its members, so it has to end
    // here and not in a base destructor. The queue is cleared after that, as a running thread
    // could still add to it.
    Stop();
    ClearQueue();
}

// A peer takes the sink when Run creates it, while ReceiveLoop asks for it at each packet. A sink
// set after the client has connected therefore hears of packets but is not the one the peer
// reports its closing to.
void CommTCPSocketServer::SetEventSink(ICommEvent* sink)
{
    SetSink(sink);
}

void CommTCPSocketServer::Close()
{
    // Wakes the thread wherever it waits (accept, a read, an Ack to a client that does not read), so
    // that deleting the channel afterwards only joins it.
    _running = false;
    // The flag is cleared before any socket is shut down, so a woken thread finds it false and
    // does not go back to waiting.
    _CloseOwnSocket();
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer())
        peer->Shutdown();
}

// Does not wait for the network: it takes the front of the queue that ReceiveLoop fills, or gives
// null when that is empty. The caller owns the packet it gets.
Packet* CommTCPSocketServer::Receive()
{
    return PopPacket();
}

bool CommTCPSocketServer::Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags)
{
    // The copy keeps the socket alive even if the channel's thread drops the client during the
    // send, and the channel's lock is free again by then, so a slow client does not block its
    // other users. Without a client the result is false.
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
    // With no client *out keeps what it held. The counters belong to the peer, so a new client
    // starts with its own.
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer(); peer && out)
        *out = peer->GetSocketCounters();
}

bool CommTCPSocketServer::Listen(const ChannelConfig* config)
{
    return CommTCPSocketThreaded::Listen(config);
}

// One turn of the loop serves one client from accept to departure; the next is accepted after the
// former's packets and socket have been let go.
void CommTCPSocketServer::Run()
{
    while (_running) {
        // A negative handle means that _Accept has closed the listener, so the thread ends.
        const int handle = _Accept();
        if (handle < 0)
            return;
        std::shared_ptr<CommTCPSocket> peer;
        {
            // Other threads fetch _peer under this lock, so they see it only once its send
            // time-out is set. The local copy is what the loop reads from without the lock.
            std::lock_guard<std::recursive_mutex> guard(_lock);
            _peer = std::make_shared<CommTCPSocket>(handle, GetSink());
            _peer->SetSendTimeout(GetSendTimeout());
            peer = _peer;
        }
        ReceiveLoop(peer.get());
        // ReceiveLoop also returns when the channel is stopping. The call below tests _running and
        // then closes the waiting connections without its short wait.
        _AnswerThoseTurnedAway();
        // _WaitForPacket may have stopped watching the listener during this session; the next one
        // starts with it watched again.
        _listenerWatched = true;
        ClearQueue();
        // The local copy goes first, so that _DropPeer gives up the thread's last hold on the
        // socket and it closes there, unless a sender still has a copy.
        peer.reset();
        _DropPeer();
    }
}

bool CommTCPSocketServer::_WaitForPacket(CommTCPSocket* source)
{
    // Entry 0 is the client, entry 1 the listener, and entry 2 + i belongs to _unwelcome[i]. The
    // listener's slot is filled even while it is not watched, because poll skips a negative
    // descriptor; leaving the slot out would shift the indices.
    std::vector<pollfd> entries;
    while (_running) {
        Clock::time_point now = Clock::now();
        const bool resting = now < _acceptRestUntil;
        entries.clear();
        entries.push_back({source->GetHandle(), POLLIN, 0});
        entries.push_back({_listenerWatched && !resting ? _socket : -1, POLLIN, 0});
        // The nearest of: a turned-away connection's time running out, the listener's rest
        // ending, a burst's log falling due.
        Clock::time_point wake = Clock::time_point::max();
        for (const auto& entry : _unwelcome) {
            entries.push_back({entry->socket->GetHandle(), POLLIN, 0});
            wake = std::min(wake, entry->deadline);
        }
        if (resting)
            wake = std::min(wake, _acceptRestUntil);
        if (_burst)
            wake = std::min(wake, _burstLast + std::chrono::milliseconds(kBurstQuietMs));
        // Minus one lets poll wait without limit when nothing is timed.
        int timeoutMs = -1;
        if (wake != Clock::time_point::max()) {
            // The cast rounds down, so one is added: with 0.4 ms left the time-out is 1 ms and not
            // 0, which would spin until the deadline. A time long past gives 0 after the clamp,
            // and a new connection's 2000 ms is cut to 1000, after which the next round works out
            // the rest.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
            timeoutMs = int(std::clamp<long long>(left, 0, kBurstQuietMs));
        }
        const int ready = ::poll(entries.data(), entries.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Without poll the client is still read; only the turning away stops.
            _unwelcome.clear();
            return true;
        }
        // Read again because poll may have waited a while; the deadlines below are judged by the
        // time after it.
        now = Clock::now();
        // Those done with or out of time go, from the back so that the indices hold.
        for (size_t index = _unwelcome.size(); index-- > 0;) {
            Unwelcome& entry = *_unwelcome[index];
            // A connection that has sent something but not yet a whole packet falls through to the
            // deadline test, so a byte now and then buys no more time than was set at accept.
            if (entries[index + 2].revents != 0 && _ReadUnwelcome(entry)) {
                // answered, or not worth answering: done with
            } else if (now >= entry.deadline) {
                if (_NoteTurnAway(kNoHelloInTime))
                    _LogTurnAway(entry.got == 0
                                     ? "RPC: a further connection sent no hello within " +
                                           std::to_string(kTurnAwayHelloMs) + " ms while this server has its client; closed.\n"
                                     : "RPC: a further connection sent only " + std::to_string(entry.got) +
                                           " bytes of its opening packet within " + std::to_string(kTurnAwayHelloMs) +
                                           " ms while this server has its client; closed.\n");
            } else {
                continue;
            }
            _unwelcome.erase(_unwelcome.begin() + std::ptrdiff_t(index));
        }
        if (entries[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            _listenerWatched = false; // the channel is closing; the client's read ends it
        else if (entries[1].revents & POLLIN)
            _AcceptToTurnAway();
        // Turn-aways noted since `now` was read have a later _burstLast; the negative difference
        // counts as recent, so the burst goes on.
        _EndQuietBurst(now);
        // Any event counts, not just POLLIN: a hang-up or an error has to reach ReceivePacket too,
        // or poll would report it again and again.
        if (entries[0].revents != 0)
            return true;
    }
    return false;
}

// Called once poll has reported the listener readable. New connections are only stored here;
// _WaitForPacket polls them from its next round, since the entries of the current one were built
// before they joined.
void CommTCPSocketServer::_AcceptToTurnAway()
{
    // A bounded number per wake-up, so that a flood of connections cannot keep the client waiting.
    for (size_t accepted = 0; accepted < kMostTurnedAway; ++accepted) {
        // The listener blocks (the client's own accept waits on it): after the first, only what is
        // known to wait is accepted.
        pollfd waiting{_socket, POLLIN, 0};
        if (accepted > 0 && (::poll(&waiting, 1, 0) <= 0 || (waiting.revents & POLLIN) == 0))
            return;
        // Both flags apply to the new connection, not to the listener.
        const int handle = ::accept4(_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (handle < 0) {
            const int error = errno;
            // For these shortages _acceptRestUntil makes _WaitForPacket leave the listener out of
            // its poll for 100 ms and wake when they are over.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // The connection stays in the backlog and the listener stays readable: asking again
                // at once would spin. It rests instead.
                _acceptRestUntil = Clock::now() + std::chrono::milliseconds(kAcceptRestMs);
                if (_NoteTurnAway(kNoDescriptor))
                    _LogTurnAway("RPC: no descriptor is left to accept a further connection (" +
                                 std::string(std::strerror(error)) + ") while this server has its client; trying again in " +
                                 std::to_string(kAcceptRestMs) + " ms.\n");
            }
            return; // gone from the backlog already, or the listener is closing: nothing to turn away
        }
        // With 16 waiting, a seventeenth is answered unread, which bounds the descriptors and
        // buffers spent on such connections. The loop then goes on, since more may be queued
        // behind it.
        if (_unwelcome.size() >= kMostTurnedAway) {
            _SendRejectNow(handle);
            ::shutdown(handle, SHUT_RDWR);
            ::close(handle);
            if (_NoteTurnAway(kNoRoom))
                _LogTurnAway("RPC: " + std::to_string(kMostTurnedAway) +
                             " further connections already wait to be turned away while this server has its client; "
                             "one more rejected and closed at once.\n");
            continue;
        }
        auto entry = std::make_unique<Unwelcome>();
        // No event sink is given, as the session is not to hear of this socket. The entry owns it,
        // so erasing the entry closes the connection.
        entry->socket = std::make_unique<CommTCPSocket>(handle, nullptr);
        entry->deadline = Clock::now() + std::chrono::milliseconds(kTurnAwayHelloMs);
        _unwelcome.push_back(std::move(entry));
    }
}

// One deadline covers all of them together, so 16 silent connections hold up the next accept for
// 250 ms in total, not 250 ms each.
void CommTCPSocketServer::_AnswerThoseTurnedAway()
{
    // Those being turned away still hear their Reject if their opening packet comes within a short
    // while; the silent ones are closed then. The server refuses a later hello anyway.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kTurnAwayReadMs);
    std::vector<pollfd> entries;
    while (!_unwelcome.empty() && _running) {
        // Worked out anew each round, so an interrupted poll or a partial read does not extend the
        // wait. Less than a full millisecond counts as over.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        entries.clear();
        for (const auto& entry : _unwelcome)
            entries.push_back({entry->socket->GetHandle(), POLLIN, 0});
        const int ready = ::poll(entries.data(), entries.size(), int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // Here entry i is _unwelcome[i], without the offset of two used in _WaitForPacket. Going
        // from the back, an erase moves only entries already looked at.
        for (size_t index = _unwelcome.size(); index-- > 0;)
            if (entries[index].revents != 0 && _ReadUnwelcome(*_unwelcome[index]))
                _unwelcome.erase(_unwelcome.begin() + std::ptrdiff_t(index));
    }
    _unwelcome.clear();
    // The maximum time ends the burst whatever its quiet time, so its count is logged before
    // another client is served.
    _EndQuietBurst(Clock::time_point::max());
}

// Progress is kept in entry.got, so each call goes on where the last one ran out of bytes. For a
// hello of 532 bytes the first passes ask for the header alone; the length found there lets the
// later ones ask for the 532 bytes after it. A packet without payload is complete with its header.
bool CommTCPSocketServer::_ReadUnwelcome(Unwelcome& entry)
{
    const int handle = entry.socket->GetHandle();
    for (;;) {
        // The header first, then as much payload as it announces (never more than a hello's).
        size_t want = kPacketHeaderSize;
        // An earlier pass has checked this length against ClientHello::kSize before asking for any
        // payload, so the read stays within entry.bytes.
        if (entry.got >= kPacketHeaderSize)
            want += ReadU32(entry.bytes + kHeaderOffsetLength);
        if (entry.got < want) {
            const ssize_t count = ::recv(handle, entry.bytes + entry.got, want - entry.got, MSG_DONTWAIT);
            if (count == 0)
                return true; // it left
            // Having nothing to read yet, or being interrupted, keeps the connection; another
            // error ends it without a Reject.
            if (count < 0)
                return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            entry.got += size_t(count);
        }
        // Four bytes are enough to tell, so a stream that is not ours is closed without waiting
        // for a whole header.
        if (entry.got >= 4 && !Packet::HasMagic(entry.bytes)) {
            if (_NoteTurnAway(kNotAPacket)) {
                char line[160];
                std::snprintf(line, sizeof line,
                              "RPC: a further connection sent bytes %02x %02x %02x %02x where a packet should start "
                              "while this server has its client; closed.\n",
                              entry.bytes[0], entry.bytes[1], entry.bytes[2], entry.bytes[3]);
                _LogTurnAway(line);
            }
            return true;
        }
        if (entry.got < kPacketHeaderSize)
            continue;
        // Nothing larger than a hello is read from a connection that is not served.
        const uint32_t length = ReadU32(entry.bytes + kHeaderOffsetLength);
        if (length > ClientHello::kSize) {
            if (_NoteTurnAway(kTooLarge))
                _LogTurnAway("RPC: a further connection sent a packet of " + std::to_string(length) +
                             " bytes while this server has its client; closed.\n");
            return true;
        }
        if (entry.got < kPacketHeaderSize + length)
            continue;
        // The packet is complete now. A hello and another kind differ only in their log line; both
        // get a Reject, unlike connections that left, sent no packet or announced too much.
        const uint32_t kind = ReadU32(entry.bytes + kHeaderOffsetKind);
        if (kind == uint32_t(PacketKind::Hello)) {
            ClientHello hello;
            hello.Read(entry.bytes + kPacketHeaderSize, length);
            if (_NoteTurnAway(kRefusedHello))
                _LogTurnAway(std::string("RPC: refused a further hello from '") + hello.clientName +
                             "': this server already has its client; closing the connection.\n");
        } else {
            if (_NoteTurnAway(kNotAHello))
                _LogTurnAway("RPC: a further connection sent packet kind " + std::to_string(kind) +
                             " in place of a hello while this server has its client; rejected, closing the "
                             "connection.\n");
        }
        _SendRejectNow(handle);
        return true;
    }
}

void CommTCPSocketServer::_SendRejectNow(int handle)
{
    // A Reject is a header without payload, so it is built on the stack. MSG_NOSIGNAL keeps a
    // connection already closed by its peer from raising SIGPIPE in the server.
    uint8_t reject[kPacketHeaderSize];
    Packet::WriteHeader(reject, uint32_t(PacketKind::Reject), 0, 0, 0);
    // A peer whose buffer is full does not hear it: it is closed all the same.
    (void)::send(handle, reject, sizeof reject, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The count goes up whatever the answer: three refused hellos in one burst give true, false, false
// and leave 3, of which _EndQuietBurst reports 2.
bool CommTCPSocketServer::_NoteTurnAway(TurnAwayKind kind)
{
    const Clock::time_point now = Clock::now();
    if (!_burst) {
        _burst = true;
        _burstStart = now;
        std::fill(std::begin(_burstSeen), std::end(_burstSeen), 0);
    }
    // Each turn-away pushes the end of the burst back, so under a steady stream the summary waits
    // for a pause.
    _burstLast = now;
    return _burstSeen[kind]++ == 0;
}

void CommTCPSocketServer::_LogTurnAway(const std::string& line)
{
    // The line goes through %s because it can hold a name sent by the connection, whose percent
    // signs would otherwise be read as a format.
    GetMgrConsole()->Error("%s", line.c_str());
}

void CommTCPSocketServer::_EndQuietBurst(Clock::time_point now)
{
    if (!_burst || (now != Clock::time_point::max() && now - _burstLast < std::chrono::milliseconds(kBurstQuietMs)))
        return;
    _burst = false;
    // The names stand in the order of TurnAwayKind, whose values index them; a new kind needs its
    // name at the same place.
    static const char* const kKinds[kTurnAwayKinds] = {"further hellos refused",
                                                        "other packets in place of a hello",
                                                        "no hello in time",
                                                        "no packet",
                                                        "packets too large",
                                                        "no room to wait",
                                                        "no descriptor left to accept"};
    std::string counts;
    size_t total = 0;
    for (int kind = 0; kind < kTurnAwayKinds; ++kind) {
        // The first of each kind was logged in full.
        const size_t unlogged = _burstSeen[kind] > 0 ? _burstSeen[kind] - 1 : 0;
        if (unlogged == 0)
            continue;
        counts += (counts.empty() ? "" : ", ") + std::to_string(unlogged) + " " + kKinds[kind];
        total += unlogged;
    }
    // Nothing is left to report when each kind came at most once. Five refused hellos and one
    // stray packet give a total of 4, and the list reads "4 further hellos refused".
    if (total == 0)
        return;
    // Measured from the first turn-away to the last, so the quiet time that ended the burst is not
    // counted.
    const auto seconds = std::chrono::duration<double>(_burstLast - _burstStart).count();
    GetMgrConsole()->Error("RPC: %zu more further connections were turned away within %.1f s while this server has "
                           "its client, not logged one by one (%s).\n",
                           total, seconds, counts.c_str());
}

// --- back channel

CommTCPSocketServerBack::~CommTCPSocketServerBack()
{
    // The thread waits on this class's signal and sends from its held list, so it has to end while
    // both still exist.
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
    // The base call shuts the sockets down, which ends a wait in accept or in a send. The wait in
    // Run is on the condition variable, which needs the signal below.
    CommTCPSocketThreaded::WakeThread();
    std::lock_guard<std::mutex> guard(_releaseLock);
    _released = true;
    _releaseSignal.notify_all();
}

// The sink is ignored: Run gives the peer none and does not enter ReceiveLoop, so there is nothing
// to announce.
void CommTCPSocketServerBack::SetEventSink(ICommEvent*)
{
}

void CommTCPSocketServerBack::Close()
{
    // If Run is waiting for its release it goes on waiting after this; WakeThread ends that.
    _CloseOwnSocket();
    // Shut down rather than closed: a sending thread may sit in a send on it, and it wakes now; the
    // handle goes with the last holder of the peer.
    if (std::shared_ptr<CommTCPSocket> peer = _GetPeer())
        peer->Shutdown();
}

Packet* CommTCPSocketServerBack::Receive()
{
    // Run queues nothing on this channel: the read happens on the caller's thread, straight from
    // the client's socket. Null also stands for having no client.
    std::shared_ptr<CommTCPSocket> peer = _GetPeer();
    return peer ? peer->ReceivePacket() : nullptr;
}

bool CommTCPSocketServerBack::Send(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags)
{
    // Without `hold` a message sent before a client is there is refused; one sent while held
    // messages go out still joins them.
    return SendOrHold(kind, type, data, length, flags, false);
}

bool CommTCPSocketServerBack::SendOrHold(uint32_t kind, uint32_t type, const void* data, uint32_t length,
                                         uint32_t flags, bool hold)
{
    std::shared_ptr<CommTCPSocket> peer;
    {
        // The choice is made in one hold of the lock. With a client and no delivery under way the
        // message goes straight out; during a delivery it is put behind the held ones, even
        // without `hold`; with no client it is kept only if `hold` is set.
        std::lock_guard<std::recursive_mutex> guard(_lock);
        if (_peer && !_delivering) {
            peer = _peer;
        } else if (_peer || hold) {
            // Keeping a message is answered with true, so a length or pointer that cannot be sent
            // has to be refused at this point.
            if (length > kMaxPayloadLength || (length && !data))
                return false;
            const uint64_t size = kPacketHeaderSize + uint64_t(length);
            const uint64_t limit = GetQueueLimit();
            // An empty list takes a message of any permitted size, so one larger than the whole
            // limit can still be kept. With a limit of 1000 bytes, 900 held and a message of 150,
            // the sum of 1050 gets it dropped; those already held stay.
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
            // Stored with the packet because _DeliverHeld passes these flags on when it sends it.
            packet->SetFlags(flags);
            _held.push_back(packet);
            _heldBytes += packet->GetSize();
            // True says only that the message was kept. If its delivery fails later the caller is
            // not told; a log line is written.
            return true;
        } else {
            return false;
        }
    }
    return peer->SendPacket(kind, type, data, length, flags);
}

// A message that _DeliverHeld is sending at the moment has left the list and is not counted.
size_t CommTCPSocketServerBack::GetHeldCount()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _held.size();
}

void CommTCPSocketServerBack::_DeliverHeld(CommTCPSocket& peer)
{
    // Each message is taken under the lock and sent without it, so callers can add to the end of
    // the list meanwhile; the same loop sends those too.
    for (;;) {
        std::unique_ptr<Packet> packet;
        {
            std::lock_guard<std::recursive_mutex> guard(_lock);
            // Finding the list empty and clearing _delivering must happen in one hold of the lock.
            // Between two holds a caller could add a message that this loop would no longer send.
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
        // The message in hand has left the list already, hence the plus one: if the second of
        // three fails, one is still listed and the line says 2.
        GetMgrConsole()->Error("RPC: the client's back connection failed; %zu messages kept for it are dropped.\n",
                               _held.size() + 1);
        for (Packet* stale : _held)
            delete stale;
        _held.clear();
        _heldBytes = 0;
        // Cleared on failure too, or later messages would go on being kept with this loop no
        // longer there to send them.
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
            // The client is published and _delivering set in one step. If _peer came first, a
            // caller could send directly and overtake the held messages.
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
        // WakeThread clears _running before it sets _released, so once the client is dropped the
        // loop ends.
        _DropPeer();
    }
}

}
