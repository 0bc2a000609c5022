/*
 * Carries byte runs and whole packets over one TCP handle, for listening, accepted and connecting
 * sockets alike. Packets pass through the gathering send loop on the way out, and on the way in
 * are read as magic, rest of header and payload, each step checked before the next. Other threads
 * end blocking work by shutting the handle down, and the handle is closed separately. An atomic
 * flag makes sure the sink hears of the end once per connection. Separate locks cover the handle,
 * the writers, the counters and the pause between connection attempts.
 */
#include "server/shared/CommTCPSocket.h"

#include "server/shared/Packet.h"

#include "core/IMgrConsole.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace Corvane::RemoteAPI {

namespace {

using Clock = std::chrono::steady_clock;

// How often a connection attempt in progress looks whether it was cancelled.
constexpr int kCancelCheckMs = 50;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for the handle to become ready; -1 waits without limit. Answers poll's result, with EINTR
// retried.
int WaitReady(int handle, short events, int timeoutMs)
{
    for (;;) {
        pollfd entry{handle, events, 0};
        const int result = ::poll(&entry, 1, timeoutMs);
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

}

CommTCPSocket::CommTCPSocket() = default;

CommTCPSocket::CommTCPSocket(int acceptedHandle, ICommEvent* sink) : _socket(acceptedHandle), _sink(sink)
{
    // A negative handle leaves the socket unconnected, and the time-out call below then does
    // nothing.
    _connected = acceptedHandle >= 0;
    _ApplySendTimeout();
}

CommTCPSocket::~CommTCPSocket()
{
    Close();
}

void CommTCPSocket::SetConnectRetry(uint32_t totalMs, uint32_t intervalMs)
{
    _connectRetryTotalMs = totalMs;
    _connectRetryIntervalMs = intervalMs;
}

void CommTCPSocket::SetSendTimeout(uint32_t milliseconds)
{
    _sendTimeoutMs = milliseconds;
    // Before a connection exists the value is only stored; Connect applies it once it has
    // succeeded.
    if (_connected)
        _ApplySendTimeout();
}

void CommTCPSocket::_ApplySendTimeout()
{
    if (_socket < 0)
        return;
    const uint32_t milliseconds = _sendTimeoutMs;
    timeval limit{};
    // 1500 ms becomes 1 s and 500000 µs. A value of 0 gives an all-zero timeval, which the socket
    // option takes as no limit.
    limit.tv_sec = time_t(milliseconds / 1000);
    limit.tv_usec = suseconds_t(milliseconds % 1000) * 1000;
    ::setsockopt(_socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void CommTCPSocket::ResetSocketCounters()
{
    std::lock_guard<std::mutex> guard(_countersLock);
    _counters = CommCounters{};
}

CommCounters CommTCPSocket::GetSocketCounters()
{
    std::lock_guard<std::mutex> guard(_countersLock);
    return _counters;
}

bool CommTCPSocket::CreateSocket()
{
    // Under the lock: Cancel may shut the handle down from another thread meanwhile.
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_socket >= 0) {
        ::close(_socket);
        _socket = -1;
    }
    // Cancel sets the flag before it takes the lock held here. A Cancel that found no handle to
    // shut down is therefore seen at this point, and no new handle is made.
    if (_cancelled) {
        _lastError = ECANCELED;
        return false;
    }
    _socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_socket < 0) {
        _lastError = errno;
        return false;
    }
    // Lets a listener bind its port again while old connections on that port are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return true;
}

bool CommTCPSocket::Listen(const ChannelConfig* config)
{
    if (!config || !CreateSocket())
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(config->EffectivePort());
    if (::bind(_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_socket, SOMAXCONN) != 0) {
        // Saved before Close, whose own system calls may overwrite errno.
        _lastError = errno;
        Close();
        return false;
    }
    return true;
}

bool CommTCPSocket::Connect(const ChannelConfig* config)
{
    // Without a config nothing is attempted; the answer is just the present state.
    if (!config)
        return _connected;
    const Clock::time_point start = Clock::now();
    if (!CreateSocket())
        return false;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = config->addressKind == 1 ? htonl(config->address) : htonl(INADDR_LOOPBACK);
    address.sin_port = htons(config->EffectivePort());
    for (;;) {
        const int error = _ConnectOnce(address);
        if (error == 0) {
            _connected = true;
            _ApplySendTimeout();
            return true;
        }
        _lastError = error;
        Close();
        // Only a refusal is retried, since it may mean the server is not listening yet. The total
        // is checked after an attempt has failed, so at least one is always made: a total of 0
        // gives exactly one, and 20000 ms with an interval of 500 ms gives about 40 when each is
        // refused at once.
        if (error != ECONNREFUSED || MillisecondsSince(start) > _connectRetryTotalMs)
            return false;
        {
            std::unique_lock<std::mutex> pause(_retryLock);
            // The wait answers true only when the flag is set, so a cancelled pause ends Connect
            // without another attempt. An interval that simply ran out goes on to a fresh handle,
            // the refused one having been closed above.
            if (_retryWake.wait_for(pause, std::chrono::milliseconds(_connectRetryIntervalMs),
                                    [this] { return _cancelled.load(); }))
                return false;
        }
        if (!CreateSocket())
            return false;
    }
}

int CommTCPSocket::_ConnectOnce(const sockaddr_in& address)
{
    // The attempt runs in the background while this thread waits for its outcome in short steps,
    // so that a Cancel is seen soon whatever the peer does.
    const int flags = ::fcntl(_socket, F_GETFL);
    if (flags < 0 || ::fcntl(_socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    int error = 0;
    if (::connect(_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        // EINPROGRESS is the normal answer of a non-blocking connect, and after EINTR the attempt
        // also goes on in the background. Both are waited for; calling connect again would not
        // give the outcome.
        if (error == EINPROGRESS || error == EINTR) {
            for (;;) {
                if (_cancelled)
                    return ECANCELED;
                const int ready = WaitReady(_socket, POLLOUT, kCancelCheckMs);
                if (ready < 0)
                    return errno;
                if (ready > 0)
                    break;
            }
            // Being writable only says that the attempt is over. SO_ERROR holds its result, with 0
            // meaning connected.
            socklen_t length = sizeof error;
            if (::getsockopt(_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    // The old flags come back only on success, because the send and receive loops expect a
    // blocking socket. After a failure Connect closes the handle anyway.
    if (error == 0 && ::fcntl(_socket, F_SETFL, flags) != 0)
        error = errno;
    // Catches a Cancel that came after the last look in the loop, or during a connect that
    // succeeded at once.
    if (error == 0 && _cancelled)
        error = ECANCELED;
    return error;
}

void CommTCPSocket::Cancel()
{
    {
        // Setting the flag under this lock keeps it from changing between the pause's check and
        // its sleep, where the notification would be lost and the full interval waited out.
        std::lock_guard<std::mutex> pause(_retryLock);
        _cancelled = true;
    }
    _retryWake.notify_all();
    // Shut down but not closed: a blocked thread wakes, while the handle's number stays taken and
    // cannot be given to another file that this thread would then read or write.
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (_socket >= 0)
        ::shutdown(_socket, SHUT_RDWR);
}

void CommTCPSocket::_ReportClosed()
{
    // The exchange lets just one of several threads see true, so a reader and a closer that notice
    // the end together still report it once.
    if (_connected.exchange(false))
        if (ICommEvent* sink = _sink.load())
            sink->OnClosed();
}

void CommTCPSocket::Close()
{
    // The sink is called with this lock held. As the lock is recursive, OnClosed may call Close or
    // Shutdown on the same thread.
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _ReportClosed();
    if (_socket >= 0) {
        ::shutdown(_socket, SHUT_WR);
        ::close(_socket);
        _socket = -1;
    }
}

void CommTCPSocket::Shutdown()
{
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _ReportClosed();
    if (_socket >= 0)
        ::shutdown(_socket, SHUT_RDWR);
}

bool CommTCPSocket::ReceiveBytes(void* buffer, size_t n, size_t* received)
{
    const Clock::time_point start = Clock::now();
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    _lastError = 0; // a closed peer sets none: the caller must not read an earlier one
    auto fail = [&] {
        if (received)
            *received = got;
        return false;
    };
    while (got < n) {
        const uint32_t timeoutMs = _receiveTimeoutMs;
        if (timeoutMs != 0) {
            // The bound applies to each wait for more data, not to the whole read. With 5000 ms, a
            // peer that sends one byte every 4 seconds keeps the read going.
            const int ready = WaitReady(_socket, POLLIN, static_cast<int>(timeoutMs));
            if (ready <= 0) {
                _lastError = ready == 0 ? ETIMEDOUT : errno;
                return fail();
            }
        }
        const ssize_t count = ::recv(_socket, bytes + got, n - got, 0);
        if (count > 0) {
            got += size_t(count);
            continue;
        }
        // The peer closed its side. The last error stays 0, which is how ReceivePacket tells this
        // from a time-out.
        if (count == 0) {
            _ReportClosed();
            return fail();
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        _lastError = error;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (WaitReady(_socket, POLLIN, timeoutMs == 0 ? -1 : static_cast<int>(timeoutMs)) <= 0)
                return fail();
            continue;
        }
        // Other errors leave the connected flag set, so OnClosed is then reported by the later
        // Close or Shutdown.
        if (error == ECONNRESET)
            _ReportClosed();
        return fail();
    }
    if (received)
        *received = got;
    // Only complete reads are counted; the bytes of one that failed midway are left out.
    std::lock_guard<std::mutex> guard(_countersLock);
    _counters.bytesReceived += n;
    _counters.receiveMs += MillisecondsSince(start);
    return true;
}

bool CommTCPSocket::SendBytes(const void* data, size_t n)
{
    // iovec has no const form; sendmsg only reads from the buffer.
    iovec piece{const_cast<void*>(data), n};
    return _SendGather(&piece, 1, n);
}

bool CommTCPSocket::_SendGather(iovec* pieces, int count, size_t total, bool reportClose)
{
    // Taken before the lock, so the send time also includes waiting for another writer.
    const Clock::time_point start = Clock::now();
    // One writer at a time, so that two packets never interleave on the wire.
    std::unique_lock<std::mutex> writer(_sendLock);
    size_t sent = 0;
    // Each round works out its position anew from the bytes already sent, so a partial write needs
    // no other bookkeeping. With pieces of 10 and 100 bytes and 25 sent, the first piece is
    // skipped, and the chunk starts at byte 15 of the second and takes its remaining 85. A single
    // run of 2500000 bytes goes out as 1048576, 1048576 and 402848 when each call takes all it is
    // given.
    while (sent < total) {
        // The next chunk of at most kSendChunk bytes of the concatenated pieces.
        iovec chunk[4];
        int chunkCount = 0;
        size_t skip = sent;
        size_t budget = std::min(kSendChunk, total - sent);
        for (int i = 0; i < count && budget > 0 && chunkCount < 4; ++i) {
            if (skip >= pieces[i].iov_len) {
                skip -= pieces[i].iov_len;
                continue;
            }
            const size_t take = std::min(pieces[i].iov_len - skip, budget);
            chunk[chunkCount++] = iovec{static_cast<uint8_t*>(pieces[i].iov_base) + skip, take};
            budget -= take;
            skip = 0;
        }
        msghdr message{};
        message.msg_iov = chunk;
        message.msg_iovlen = size_t(chunkCount);
        _lastError = 0;
        ++_sendCalls;
        // With MSG_NOSIGNAL a connection closed by the peer gives EPIPE here; without it, SIGPIPE
        // would by default end the process.
        const ssize_t written = ::sendmsg(_socket, &message, MSG_NOSIGNAL);
        if (written > 0) {
            sent += size_t(written);
            continue;
        }
        const int error = written == 0 ? EPIPE : errno;
        if (error == EINTR)
            continue;
        _lastError = error;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // A blocking socket answers this only when its send time-out ran out without a byte
            // going out; a socket switched to non-blocking mode waits here for the same bound.
            const uint32_t timeoutMs = _sendTimeoutMs;
            const bool blocking = (::fcntl(_socket, F_GETFL) & O_NONBLOCK) == 0;
            if (!blocking && WaitReady(_socket, POLLOUT, timeoutMs == 0 ? -1 : static_cast<int>(timeoutMs)) > 0)
                continue;
            _lastError = ETIMEDOUT;
            GetMgrConsole()->Error("RPC: the peer took no data for %u ms (%zu of %zu bytes sent); dropping the "
                                   "connection.\n",
                                   timeoutMs, sent, total);
            writer.unlock();
            // The stream is cut inside a packet: nothing more may go out on it, and its reader ends.
            {
                std::lock_guard<std::recursive_mutex> guard(_lock);
                if (_socket >= 0)
                    ::shutdown(_socket, SHUT_RDWR);
            }
            if (reportClose)
                _ReportClosed();
            return false;
        }
        // Released before the sink is called: the send lock is not recursive, so an OnClosed that
        // sent on this socket would otherwise block on its own thread.
        writer.unlock();
        if (reportClose)
            _ReportClosed();
        return false;
    }
    std::lock_guard<std::mutex> guard(_countersLock);
    _counters.bytesSent += total;
    _counters.sendMs += MillisecondsSince(start);
    return true;
}

bool CommTCPSocket::SendPacket(uint32_t kind, uint32_t type, const void* data, uint32_t length, uint32_t flags,
                               bool reportClose)
{
    // The same limit that ReceivePacket enforces. A refused payload puts nothing on the wire, so
    // the connection stays usable.
    if (length > kMaxPayloadLength) {
        GetMgrConsole()->Error("RPC: a payload of %u bytes is over the limit of %u bytes; not sent.\n", length,
                               kMaxPayloadLength);
        return false;
    }
    if (length && !data)
        return false;
    uint8_t header[kPacketHeaderSize];
    Packet::WriteHeader(header, kind, type, length, flags);
    iovec pieces[2] = {{header, kPacketHeaderSize}, {const_cast<void*>(data), length}};
    // An empty payload goes out as the header alone, so data may be null when length is 0.
    return _SendGather(pieces, length ? 2 : 1, kPacketHeaderSize + size_t(length), reportClose);
}

Packet* CommTCPSocket::ReceivePacket()
{
    // The null becomes an empty function, which the full version takes as no check at all.
    return ReceivePacket(nullptr);
}

Packet* CommTCPSocket::ReceivePacket(const std::function<bool(const uint8_t* header)>& admit)
{
    // A read that ran out of time is no connection that ended: the line says which.
    const auto cutShort = [this](const std::string& what) {
        // Relies on ReceiveBytes clearing the last error at its start, so a time-out seen here
        // belongs to the read that just failed.
        if (_lastError == ETIMEDOUT)
            GetMgrConsole()->Error("RPC: the connection sent no more of %s within %u ms; closing it.\n",
                                   what.c_str(), _receiveTimeoutMs.load());
        else
            GetMgrConsole()->Error("RPC: the connection ended inside %s; closing it.\n", what.c_str());
    };
    uint8_t header[kPacketHeaderSize];
    size_t got = 0;
    // Only the four magic bytes are read first. If none of them came, the peer closed between
    // packets or stayed idle too long, and the read ends without this function logging it; one to
    // three bytes mean a header was cut.
    if (!ReceiveBytes(header, 4, &got)) {
        if (got > 0)
            cutShort("a packet header");
        return nullptr;
    }
    // Checked before the rest of the header is awaited, so a peer speaking another protocol is
    // turned away after four bytes.
    if (!Packet::HasMagic(header)) {
        GetMgrConsole()->Error("RPC: received bytes %02x %02x %02x %02x where a packet should start; closing the "
                               "connection.\n",
                               header[0], header[1], header[2], header[3]);
        return nullptr;
    }
    if (!ReceiveBytes(header + 4, kPacketHeaderSize - 4)) {
        cutShort("a packet header");
        return nullptr;
    }
    const uint32_t length = ReadU32(header + kHeaderOffsetLength);
    // Must come before the packet is built, as the announced length decides how much memory is
    // asked for.
    if (length > kMaxPayloadLength) {
        GetMgrConsole()->Error("RPC: a packet announces %u payload bytes, over the limit of %u; closing the "
                               "connection.\n",
                               length, kMaxPayloadLength);
        return nullptr;
    }
    if (admit && !admit(header))
        return nullptr;
    // Owned here until it is returned, so each failure below deletes it; after that the caller
    // must.
    auto* packet = new Packet(header);
    if (!packet->IsValid()) {
        GetMgrConsole()->Error("RPC: no memory for a packet of %u payload bytes; closing the connection.\n", length);
        delete packet;
        return nullptr;
    }
    // A packet without payload is complete already, and no read is made for it.
    if (length && !ReceiveBytes(packet->GetPayload(), length)) {
        cutShort("a packet of " + std::to_string(length) + " payload bytes");
        delete packet;
        return nullptr;
    }
    return packet;
}

}
