#pragma once

namespace Corvane::Network {

// A unit of bytes travelling over a NetSocket: what is queued to send, or what was cut out of
// the incoming stream.
class IPacket
{
public:
    virtual ~IPacket() = default;
    virtual const char* GetType() const = 0;
    virtual const char* GetData() const = 0;
    virtual unsigned long GetSize() const = 0;
};

}
