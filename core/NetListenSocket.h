#pragma once

#include "core/NetSocket.h"

namespace Corvane::Network {

// A non-blocking listening socket on the loopback address.
class NetListenSocket : public NetSocket
{
public:
    NetListenSocket();
    // Listens at once; port 0 takes any free port, which GetPort then tells.
    explicit NetListenSocket(unsigned short port);

    bool Init(unsigned short port);
    // The accepted socket, with the peer's address (host byte order) stored through peerAddress
    // when given; kInvalidSocket when nothing is waiting or the peer cannot be read.
    SocketHandle AcceptConnection(unsigned* peerAddress);

    unsigned short GetPort() const { return _port; }

protected:
    unsigned short _port = 0;
};

}
