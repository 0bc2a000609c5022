/*
 * Carries packets over one TCP socket in both directions. QueueSend fills _lOutList and
 * HandleOutput sends it piece by piece; HandleInput adds arriving bytes to the receive buffer, and
 * CutBinaryFrames or CutTextLines turns the complete pieces into packets on _lInList. Both
 * handlers transfer without waiting and leave the rest for a later call. A failed transfer sets
 * the dead bit but leaves the descriptor open until CloseConnection. SendNow goes past the queue
 * and may wait.
 */
#include "core/NetSocket.h"

#include "core/Assert.h"
#include "core/BinaryPacket.h"
#include "core/MgrSocketBase.h"
#include "core/SocketError.h"
#include "core/TextPacket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace Corvane::Network {

namespace {

// EINTR counts as a passing condition too: nothing was transferred and the connection is intact,
// so the handlers try again in a later pass.
bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Big-endian whatever the host: the bytes 0, 0, 1, 4 give 260. Reading through unsigned char keeps
// a byte of 128 or more from being sign-extended into the higher bits.
unsigned long ReadFrameLength(const char* in)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    return (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
           (static_cast<unsigned long>(bytes[2]) << 8) | static_cast<unsigned long>(bytes[3]);
}

}

uint64_t NetSocket::NowMilliseconds()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

NetSocket::NetSocket()
    : _receiveBuffer(new char[kReceiveBufferSize])
    , _created(NowMilliseconds())
{
}

// Takes over the descriptor, which the destructor closes. Whether the peer is internal is asked
// once, here; without a manager the answer is false.
NetSocket::NetSocket(SocketHandle socket, unsigned peerAddress, MgrSocketBase* mgr, bool binary)
    : _socket(socket)
    , _mgr(mgr)
    , _receiveBuffer(new char[kReceiveBufferSize])
    , _binary(binary)
    , _peerAddress(peerAddress)
    , _internal(mgr && mgr->IsInternal(peerAddress))
    , _created(NowMilliseconds())
{
}

NetSocket::~NetSocket()
{
    CloseConnection();
    for (IPacket* packet : _lOutList)
        delete packet;
    for (IPacket* packet : _lInList)
        delete packet;
}

int NetSocket::HasOutput()
{
    return _lOutList.empty() ? 0 : 1;
}

// Needs a non-empty queue, so ask HasOutput first. _sentOfFront holds how much of the front packet
// has gone out: if the socket takes 60 of 100 bytes, the next send starts at byte 60 and offers
// 40.
void NetSocket::HandleOutput()
{
    CORVANE_ASSERT(!_lOutList.empty(), "!_lOutList.empty()");
    bool sentSomething = true;
    while (sentSomething && !_lOutList.empty() && _socket != kInvalidSocket) {
        sentSomething = false;
        IPacket* front = _lOutList.front();
        const unsigned long size = front->GetSize();
        if (_sentOfFront < size) {
            // Never block the caller's thread: what the socket does not take now goes in a later pass.
            const ssize_t sent = ::send(_socket, front->GetData() + _sentOfFront, size - _sentOfFront,
                                        MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                if (!WouldBlock(errno))
                    MarkDead();
                break;
            }
            if (_mgr)
                _mgr->AddBytesSent(static_cast<int>(sent));
            _sentOfFront += static_cast<unsigned long>(sent);
            sentSomething = sent > 0;
        }
        // A packet of size 0 comes here without a send and is simply dropped. The offset must
        // return to 0 with the pop, or the next packet would lose its first bytes.
        if (_sentOfFront >= size) {
            delete front;
            _lOutList.pop_front();
            _sentOfFront = 0;
            sentSomething = true;
        }
    }
}

void NetSocket::HandleInput()
{
    if (_socket == kInvalidSocket)
        return;

    // Keep room behind the buffered bytes: move them to the front when the tail is used up.
    if (_bufferOffset + _bufferedBytes >= kReceiveBufferSize && _bufferOffset > 0) {
        std::memmove(_receiveBuffer.get(), _receiveBuffer.get() + _bufferOffset, _bufferedBytes);
        _bufferOffset = 0;
    }
    const unsigned end = _bufferOffset + _bufferedBytes;
    if (end >= kReceiveBufferSize) {
        // A whole buffer without one complete packet: the peer is not speaking this framing.
        MarkDead();
        return;
    }

    // At least one byte of room is left at this point, so a result of 0 cannot stem from an empty
    // request.
    const ssize_t got = ::recv(_socket, _receiveBuffer.get() + end, kReceiveBufferSize - end, MSG_DONTWAIT);
    if (got == 0) {
        // The peer closed its side; readiness would be reported forever, so the connection ends here.
        MarkDead();
        return;
    }
    if (got < 0) {
        // Kept in a local because the calls below may change errno.
        const int error = errno;
        if (WouldBlock(error))
            return;
        std::printf("SOCKET error: %s\n", SocketErrorText(SocketErrorCode(error)));
        std::fflush(stdout);
        MarkDead();
        return;
    }
    // A line feed right behind a carriage return that ended the previous read is the same line
    // end as one arriving in a single read, and is treated alike.
    if (_lineEndPending && _receiveBuffer[end] == '\n')
        _receiveBuffer[end] = 0;
    _lineEndPending = false;
    _bufferedBytes += static_cast<unsigned>(got);

    bool madePacket = false;
    if (_binary)
        CutBinaryFrames(madePacket);
    else
        CutTextLines(madePacket);

    if (_mgr)
        _mgr->AddBytesReceived(static_cast<int>(got));

    // Leftover bytes move to the front once less than one largest frame fits behind them: offset
    // 130900 with 50 bytes buffered leaves 122 of 131072, under the 256 needed. The packets cut
    // above were built from pointers into this buffer, so the move waits until cutting is done.
    if (_bufferedBytes == 0)
        _bufferOffset = 0;
    else if (madePacket && _bufferOffset + _bufferedBytes + kMaxBinaryFrame > kReceiveBufferSize) {
        std::memmove(_receiveBuffer.get(), _receiveBuffer.get() + _bufferOffset, _bufferedBytes);
        _bufferOffset = 0;
    }
}

void NetSocket::CutBinaryFrames(bool& madePacket)
{
    // A frame of exactly the prefix is complete too, so the test is for at least 4 bytes.
    while (!IsDead() && _bufferedBytes >= BinaryPacket::kPrefixSize) {
        const char* frame = _receiveBuffer.get() + _bufferOffset;
        const unsigned long length = ReadFrameLength(frame);
        // The length counts its own prefix, so 10 means 6 bytes of payload. Checking the range
        // before waiting for the rest rejects a bad length at once; one below the prefix size
        // would make the subtraction further down wrap, and 0 would never advance the loop.
        if (length > kMaxBinaryFrame || length < BinaryPacket::kPrefixSize) {
            MarkDead();
            return;
        }
        if (_bufferedBytes < length)
            return;
        _lInList.push_back(new BinaryPacket(frame + BinaryPacket::kPrefixSize, length - BinaryPacket::kPrefixSize));
        madePacket = true;
        _bufferOffset += static_cast<unsigned>(length);
        _bufferedBytes -= static_cast<unsigned>(length);
    }
}

// For "AB\r\nCD\r" the first packet gets 3 bytes, "AB\r". The line feed turns to 0 but stays
// buffered, so the second packet gets 4 bytes: that 0 and "CD\r". Text without a carriage return
// stays in the buffer for the next read.
void NetSocket::CutTextLines(bool& madePacket)
{
    while (_bufferedBytes > 0) {
        char* start = _receiveBuffer.get() + _bufferOffset;
        // The search goes by length, not as a C string, because the zeros written below stay in
        // the buffered bytes and would stop it.
        const void* found = std::memchr(start, '\r', _bufferedBytes);
        if (!found)
            return;
        const auto lineLength = static_cast<unsigned>(static_cast<const char*>(found) - start) + 1;
        // A line feed after the carriage return becomes the terminator of the line in place; any
        // other byte there belongs to the next line and stays as it came.
        if (lineLength < _bufferedBytes && start[lineLength] == '\n')
            start[lineLength] = 0;
        _lineEndPending = lineLength == _bufferedBytes;
        _lInList.push_back(new TextPacket(start, lineLength));
        madePacket = true;
        _bufferOffset += lineLength;
        _bufferedBytes -= lineLength;
    }
}

void NetSocket::TimeOut()
{
    _timeOut = 0;
}

// Takes the address in host byte order and waits for the outcome, since the new socket is
// blocking. A delayAllowed of 0 switches off Nagle's algorithm, so small writes are not held back
// to be merged.
bool NetSocket::Connect(unsigned address, unsigned short port, int delayAllowed)
{
    CloseConnection();
    _socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (_socket == kInvalidSocket)
        return false;
    if (delayAllowed == 0) {
        int on = 1;
        ::setsockopt(_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    int result;
    do {
        result = ::connect(_socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        CloseConnection();
        return false;
    }
    _peerAddress = address;
    return true;
}

// Resetting the handle makes a second call harmless; otherwise it could close a descriptor the
// system has since given to something else.
void NetSocket::CloseConnection()
{
    if (_socket != kInvalidSocket) {
        ::close(_socket);
        _socket = kInvalidSocket;
    }
}

void NetSocket::HandleException()
{
    MarkDead();
}

// The connection owns the packet from here on and deletes it once sent, or in the destructor.
void NetSocket::QueueSend(IPacket* packet, bool clearTimeOut)
{
    _lOutList.push_back(packet);
    if (clearTimeOut)
        _timeOut = 0;
}

// Leaves the packet to the caller and returns the bytes sent, which can be fewer than its size. A
// blocking socket makes this wait; a non-blocking one ends the loop when its send buffer is full,
// without marking the connection dead. MSG_NOSIGNAL turns a write to a closed peer into an error
// instead of a SIGPIPE that would end the process.
int NetSocket::SendNow(IPacket* packet)
{
    if (_socket == kInvalidSocket || !packet)
        return 0;
    const char* data = packet->GetData();
    const unsigned long size = packet->GetSize();
    unsigned long total = 0;
    while (total < size) {
        const ssize_t sent = ::send(_socket, data + total, size - total, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (!WouldBlock(errno))
                MarkDead();
            break;
        }
        if (sent == 0)
            break;
        total += static_cast<unsigned long>(sent);
    }
    if (_mgr)
        _mgr->AddBytesSent(static_cast<int>(total));
    return static_cast<int>(total);
}

void NetSocket::SetBlocking(int blocking)
{
    if (_socket == kInvalidSocket)
        return;
    // The present flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(_socket, F_GETFL, 0);
    if (flags < 0)
        return;
    ::fcntl(_socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Stores an instant, not a duration: 200 set at clock value 5000 gives 5200. A negative value
// counts as 0 and gives the present instant.
void NetSocket::SetTimeOut(int milliseconds)
{
    _timeOut = NowMilliseconds() + static_cast<uint64_t>(milliseconds < 0 ? 0 : milliseconds);
}

void NetSocket::SetMgrSocketBase(MgrSocketBase* mgr)
{
    _mgr = mgr;
}

}
