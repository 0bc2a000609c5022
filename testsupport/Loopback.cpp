#include "testsupport/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace Corvane::Testing {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative timeout as "wait for ever": 30 ms past the deadline
// gives 0, not -30.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Also true when the peer has closed or the socket has an error; the recv that follows tells these
// apart. A negative descriptor is ignored by poll, so it just times out.
bool WaitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Returns fewer than count bytes on timeout, close or error, so callers must check the length.
std::string ReceiveFrom(int fd, size_t count, Clock::time_point deadline)
{
    std::string bytes;
    char chunk[65536];
    while (bytes.size() < count) {
        if (!WaitReadable(fd, RemainingMs(deadline)))
            break;
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next call. For 100000 bytes, a full first chunk of 65536 leaves 34464 to ask for.
        const size_t want = std::min(sizeof chunk, count - bytes.size());
        const ssize_t got = ::recv(fd, chunk, want, 0);
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

sockaddr_in LoopbackAddress(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to the port on 127.0.0.1 (0: a free one the system picks), or -1.
int BindLoopback(unsigned short port)
{
    // Close-on-exec keeps programs started by a test from inheriting the socket and holding the
    // connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

unsigned short BoundPort(int fd)
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return 0;
    return ntohs(bound.sin_port);
}

}

LoopbackClient::~LoopbackClient()
{
    Close();
}

// Drops any earlier connection first, so one client can be used again; after a failure it holds no
// descriptor.
bool LoopbackClient::Connect(unsigned short port)
{
    Close();
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_fd < 0)
        return false;
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    return true;
}

bool LoopbackClient::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // connection into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string LoopbackClient::Receive(size_t count)
{
    return ReceiveFrom(_fd, count, Clock::now() + kNetWait);
}

// Data that arrives before the close is thrown away, and a reset counts as closed. One deadline
// covers the whole wait, however much data comes.
bool LoopbackClient::WaitForClose()
{
    const auto deadline = Clock::now() + kNetWait;
    char chunk[4096];
    while (WaitReadable(_fd, RemainingMs(deadline))) {
        const ssize_t got = ::recv(_fd, chunk, sizeof chunk, 0);
        if (got == 0)
            return true;
        if (got < 0)
            return errno == ECONNRESET;
    }
    return false;
}

void LoopbackClient::Close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

LoopbackListener::LoopbackListener()
{
    _fd = BindLoopback(0);
    // The system completes connections into this queue by itself, so a test can connect first and
    // call Accept afterwards on the same thread.
    if (_fd < 0 || ::listen(_fd, 16) != 0)
        throw std::runtime_error("cannot listen on the loopback address");
    _port = BoundPort(_fd);
}

LoopbackListener::~LoopbackListener()
{
    for (int fd : _older)
        ::close(fd);
    if (_accepted >= 0)
        ::close(_accepted);
    if (_fd >= 0)
        ::close(_fd);
}

// On a timeout the earlier connection stays the current one.
bool LoopbackListener::Accept()
{
    if (!WaitReadable(_fd, static_cast<int>(kNetWait.count())))
        return false;
    const int previous = _accepted;
    _accepted = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // The previous connection stays open for the caller who took its handle; it is closed here
    // only when nobody can reach it any more.
    if (previous >= 0)
        _older.push_back(previous);
    return _accepted >= 0;
}

void LoopbackListener::CloseAccepted()
{
    if (_accepted >= 0)
        ::close(_accepted);
    _accepted = -1;
}

std::string LoopbackListener::Receive(size_t count)
{
    return ReceiveFrom(_accepted, count, Clock::now() + kNetWait);
}

// Gathers data until a pause of the given length: with 50 ms, pieces 20 ms apart are joined, and a
// 60 ms gap ends the call. The first byte has to come within that time too.
std::string LoopbackListener::ReceiveUntilQuiet(std::chrono::milliseconds quiet)
{
    std::string bytes;
    char chunk[65536];
    const auto deadline = Clock::now() + kNetWait;
    while (Clock::now() < deadline && WaitReadable(_accepted, static_cast<int>(quiet.count()))) {
        const ssize_t got = ::recv(_accepted, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

unsigned short UnusedLoopbackPort()
{
    // Bind a free port and let it go again: the port stays unused unless another process races for it.
    const int fd = BindLoopback(0);
    if (fd < 0)
        return 0;
    const unsigned short port = BoundPort(fd);
    ::close(fd);
    return port;
}

unsigned short UnusedLoopbackPortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int first = BindLoopback(0);
        if (first < 0)
            continue;
        const unsigned short port = BoundPort(first);
        // The first port stays bound while its neighbour is tried. Port 65535 is left out because
        // adding 1 would wrap to 0, which binds any free port and would look like success.
        const int second = port > 1024 && port < 65535 ? BindLoopback(static_cast<unsigned short>(port + 1)) : -1;
        if (second >= 0)
            ::close(second);
        ::close(first);
        if (second >= 0)
            return port;
    }
    return 0;
}

// Checks done before the deadline, so a condition met by the last step still counts. There is no
// sleep between rounds; any waiting is up to step.
bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + kNetWait;
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        step();
    }
}

}
