/*
 * Runs one loopback TCP connection from either end. The server path binds, listens, accepts a
 * single client and then drops the listening socket; the client path starts a connect that later
 * calls to Connect finish. Both leave their descriptor in _socket, which the transfer calls load.
 * A descriptor of -1 means none, and changes to the shared descriptors happen under _handleLock,
 * because Unblock may shut them down from another thread.
 */
#include "effects/shaders/IPCWrapperTCPIP.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Blocking waits look at the cancel flag at least this often, in case Unblock came before the
// socket it would have shut down existed.
constexpr int kWaitSliceMs = 200;

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool SetOption(int fd, int level, int name)
{
    const int on = 1;
    return ::setsockopt(fd, level, name, &on, sizeof on) == 0;
}

}

IPCWrapperTCPIP::IPCWrapperTCPIP(int firstPort, int lastPort)
    : _address(LoopbackAddress(firstPort)), _firstPort(firstPort), _lastPort(lastPort)
{
}

IPCWrapperTCPIP::~IPCWrapperTCPIP()
{
    CloseHandle(_listening);
    CloseHandle(_socket);
}

// The exchange to -1 and the close happen under one lock, so Unblock sees either an open
// descriptor or -1. A second call finds -1 and does nothing.
void IPCWrapperTCPIP::CloseHandle(std::atomic<int>& handle)
{
    std::lock_guard<std::mutex> lock(_handleLock);
    const int fd = handle.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

// Timeouts and interrupted polls go round again, so 0 comes back only after a cancel; a failed
// poll is reported as POLLERR.
short IPCWrapperTCPIP::WaitFor(int fd, short events)
{
    while (!_cancel.load())
    {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, kWaitSliceMs);
        if (ready > 0)
            return entry.revents;
        if (ready < 0 && errno != EINTR)
            return POLLERR;
    }
    return 0;
}

void IPCWrapperTCPIP::Unblock()
{
    // Set before the shutdown: a socket stored too late to be shut down below is still caught by
    // the owner's next check of the flag. Nothing clears the flag, so later waits end as well.
    _cancel.store(true);
    std::lock_guard<std::mutex> lock(_handleLock);
    // Shutting down wakes a blocked accept, receive or send at once; the owner closes.
    for (const int fd : {_listening.load(), _socket.load()})
    {
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
}

bool IPCWrapperTCPIP::WaitForClient()
{
    _boundPort.store(0);
    CloseHandle(_socket);
    _connected = false;

    auto fail = [this] {
        CloseHandle(_listening);
        _boundPort.store(-1);
        return false;
    };

    int port = _firstPort;
    // With a range of 5000 to 5002 and 5000 in use, bind fails with EADDRINUSE and 5001 is tried
    // next; running past 5002 fails the wait.
    for (;; ++port)
    {
        if (port > _lastPort || port < 0 || port > 65535)
            return fail();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail();
        // Each client's connection ends in TIME_WAIT on this port; the next wait must bind it again.
        SetOption(fd, SOL_SOCKET, SO_REUSEADDR);
        const sockaddr_in address = LoopbackAddress(port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        {
            std::lock_guard<std::mutex> lock(_handleLock);
            _listening.store(fd);
            break;
        }
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE)
            return fail();
    }
    // The socket is now visible to Unblock, so a cancel that came before it was stored has to be
    // noticed here.
    if (_cancel.load() || ::listen(_listening.load(), 1) != 0)
        return fail();
    // Published only once listen has succeeded, so a client that reads this port can already
    // connect.
    _boundPort.store(port);

    const short events = WaitFor(_listening.load(), POLLIN);
    if (_cancel.load() || !(events & POLLIN))
        return fail();
    const int client = ::accept4(_listening.load(), nullptr, nullptr, SOCK_CLOEXEC);
    // One client is enough; closing the listener also frees the port number for another server.
    CloseHandle(_listening);
    if (client < 0)
        return fail();
    {
        std::lock_guard<std::mutex> lock(_handleLock);
        _socket.store(client);
    }
    // Catches a cancel that arrived between the accept and the store of the client's descriptor.
    if (_cancel.load() || !SetOption(client, IPPROTO_TCP, TCP_NODELAY))
    {
        CloseHandle(_socket);
        return fail();
    }
    _connected = true;
    return true;
}

// Meant to be called repeatedly: the first call usually answers false with the connect in
// progress, and later calls check it without waiting. A failed attempt closes the socket, so the
// next call starts afresh.
bool IPCWrapperTCPIP::Connect()
{
    int fd = _socket.load();
    if (fd < 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        SetOption(fd, IPPROTO_TCP, TCP_NODELAY);
        SetOption(fd, SOL_SOCKET, SO_REUSEADDR);
        {
            std::lock_guard<std::mutex> lock(_handleLock);
            _socket.store(fd);
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&_address), sizeof _address) == 0)
        {
            _connected = true;
            return true;
        }
        if (errno != EINPROGRESS)
            Close();
        return false;
    }

    pollfd entry{fd, POLLOUT, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    // A failed connect also ends the pending state, so readiness alone proves nothing; SO_ERROR
    // holds the outcome.
    if ((entry.revents & (POLLERR | POLLHUP)) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0)
    {
        Close();
        return false;
    }
    _connected = true;
    return true;
}

int IPCWrapperTCPIP::GetCountBytesAvailable()
{
    const int fd = _socket.load();
    int available = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &available) != 0)
    {
        Close();
        return 0;
    }
    return available;
}

// Checks the connection without waiting and closes it once the peer has gone or the poll fails.
bool IPCWrapperTCPIP::Poll()
{
    const int fd = _socket.load();
    if (fd < 0)
        return false;
    pollfd entry{fd, POLLIN | POLLOUT, 0};
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0)
    {
        Close();
        return false;
    }
    if (entry.revents & POLLIN)
    {
        if (GetCountBytesAvailable() > 0)
            return _connected;
        // Readable with nothing to read: the peer has closed.
        Close();
        return false;
    }
    // Writable but not yet marked connected: Connect has to confirm the outcome and set
    // _connected.
    if (!_connected && (entry.revents & POLLOUT))
        return false;
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL))
    {
        Close();
        return false;
    }
    // An idle connection whose send buffer is full reports no events, yet still counts as
    // connected.
    return _connected || ready > 0;
}

void IPCWrapperTCPIP::Close()
{
    CloseHandle(_socket);
    _connected = false;
}

int IPCWrapperTCPIP::Receive(char* buffer, int size)
{
    const int fd = _socket.load();
    if (fd < 0 || !buffer || size <= 0)
        return fd < 0 ? -1 : 0;
    int received = 0;
    while (received < size)
    {
        // A cancel yields 0 and ends the loop, keeping what has already arrived.
        if (!(WaitFor(fd, POLLIN) & (POLLIN | POLLHUP | POLLERR)))
            break;
        const ssize_t got = ::recv(fd, buffer + received, static_cast<size_t>(size - received), 0);
        if (got > 0)
            received += static_cast<int>(got);
        else if (got == 0)
            break;
        else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
    }
    // If the peer closes after 3 of 8 bytes, this answers 3, and the next call answers -1.
    return received > 0 ? received : -1;
}

int IPCWrapperTCPIP::Send(const char* data, size_t length)
{
    const int fd = _socket.load();
    if (fd < 0 || !data)
        return -1;
    size_t sent = 0;
    while (sent < length)
    {
        // An accepted socket blocks here until there is room; a client socket is non-blocking and
        // takes the EAGAIN path instead.
        const ssize_t put = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (put > 0)
            sent += static_cast<size_t>(put);
        else if (put == 0)
            break;
        else if (errno == EINTR)
            continue;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
        {
            // A non-blocking client socket: wait until it can take more.
            if (!(WaitFor(fd, POLLOUT) & POLLOUT))
                return -1;
        }
        else
            return -1;
    }
    // A zero length skips the loop and answers 0, not -1.
    if (sent == 0 && length > 0)
        return -1;
    return static_cast<int>(sent);
}

int IPCWrapperTCPIP::GetSocket()
{
    return _socket.load();
}
