#include "core/TextPacket.h"

#include <cstring>

namespace Corvane::Network {

TextPacket::TextPacket(const char* data, unsigned long size)
    : _size(size)
{
    // One spare byte keeps the text terminated for callers that read it as a C string.
    _buffer.reset(new char[size + 1]());
    if (size > 0)
        std::memcpy(_buffer.get(), data, size);
}

const char* TextPacket::GetType() const
{
    return GetTextPacketType();
}

const char* TextPacket::GetData() const
{
    return _buffer.get();
}

unsigned long TextPacket::GetSize() const
{
    return _size;
}

const char* TextPacket::GetTextPacketType()
{
    return "TextPacket";
}

}
