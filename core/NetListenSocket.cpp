/*
 * Opens a TCP listener on the loopback address and hands out its connections as bare descriptors.
 * Init runs socket, bind and listen in that order and closes the descriptor when a step fails,
 * after which AcceptConnection answers kInvalidSocket. No NetSocket is made for a connection: the
 * caller owns the descriptor it receives and has to close it.
 */
#include "core/NetListenSocket.h"

#include "core/Assert.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Corvane::Network {

NetListenSocket::NetListenSocket() = default;

NetListenSocket::NetListenSocket(unsigned short port)
{
    Init(port);
}

// Drops an earlier listener first, so it can be called again to move to another port.
bool NetListenSocket::Init(unsigned short port)
{
    CloseConnection();
    _port = 0;
    _socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (_socket == kInvalidSocket) {
        CORVANE_ASSERT_FAIL("Failed to create network socket");
        return false;
    }
    int on = 1;
    // Lets a restarted process bind the port while old connections on it still linger in
    // TIME_WAIT.
    if (::setsockopt(_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        CloseConnection();
        CORVANE_ASSERT_FAIL("Failed to set socket option");
        return false;
    }
    // Only processes on this machine may connect: the log stream is not meant for the network.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        CloseConnection();
        CORVANE_ASSERT_FAIL("Failed to bind socket to port");
        return false;
    }
    SetBlocking(0);
    if (::listen(_socket, 256) != 0) {
        CloseConnection();
        CORVANE_ASSERT_FAIL("Socket error when attemping to listen to the socket");
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // With port 0 the system picks the number during bind, so it has to be asked for afterwards.
    if (::getsockname(_socket, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        _port = ntohs(bound.sin_port);
    else
        _port = port;
    return true;
}

SocketHandle NetListenSocket::AcceptConnection(unsigned* peerAddress)
{
    if (_socket == kInvalidSocket)
        return kInvalidSocket;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    SocketHandle accepted;
    do {
        // On Linux the new descriptor does not inherit O_NONBLOCK from the listener, so it starts
        // out blocking.
        accepted = ::accept4(_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (accepted == kInvalidSocket && errno == EINTR);
    if (accepted == kInvalidSocket)
        return kInvalidSocket;
    if (length < sizeof peer || peer.sin_family != AF_INET) {
        ::close(accepted);
        return kInvalidSocket;
    }
    if (peerAddress)
        *peerAddress = ntohl(peer.sin_addr.s_addr);
    return accepted;
}

}
