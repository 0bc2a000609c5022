#pragma once

#include "core/MgrSocketBase.h"

namespace Corvane {

// The socket manager that holds the remote console's connection to the log viewer.
class EchodeskClient : public Network::MgrSocketBase
{
public:
    static constexpr unsigned short kViewerPort = 7500;

    // Address in host byte order.
    explicit EchodeskClient(unsigned address, unsigned short port = kViewerPort)
        : _address(address), _port(port)
    {
    }

    unsigned GetAddress() const { return _address; }
    unsigned short GetPort() const { return _port; }

protected:
    unsigned _address;
    unsigned short _port;
};

} // namespace Corvane
