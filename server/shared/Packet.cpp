#include "server/shared/Packet.h"

#include <cstdlib>

namespace Corvane::RemoteAPI {

void Packet::WriteHeader(uint8_t out[kPacketHeaderSize], uint32_t kind, uint32_t type, uint32_t length,
                         uint32_t flags)
{
    std::memset(out, 0, kPacketHeaderSize);
    out[0] = uint8_t(kPacketMagic >> 24); // network byte order, unlike every other field
    out[1] = uint8_t(kPacketMagic >> 16);
    out[2] = uint8_t(kPacketMagic >> 8);
    out[3] = uint8_t(kPacketMagic);
    WriteU32(out + kHeaderOffsetLength, length);
    WriteU32(out + kHeaderOffsetKind, kind);
    WriteU32(out + kHeaderOffsetFlags, flags);
    WriteU32(out + kHeaderOffsetType, type);
}

bool Packet::HasMagic(const uint8_t* header)
{
    return header[0] == uint8_t(kPacketMagic >> 24) && header[1] == uint8_t(kPacketMagic >> 16) &&
           header[2] == uint8_t(kPacketMagic >> 8) && header[3] == uint8_t(kPacketMagic);
}

Packet::Packet(uint32_t kind, uint32_t type, const void* data, uint32_t length)
{
    if (length > kMaxPayloadLength)
        return;
    _buffer = static_cast<uint8_t*>(std::calloc(1, kPacketHeaderSize + size_t(length)));
    if (!_buffer)
        return;
    WriteHeader(_buffer, kind, type, length, 0);
    if (length && data)
        std::memcpy(_buffer + kPacketHeaderSize, data, length);
}

Packet::Packet(const uint8_t header[kPacketHeaderSize])
{
    if (!HasMagic(header))
        return;
    const uint32_t length = ReadU32(header + kHeaderOffsetLength);
    if (length > kMaxPayloadLength)
        return;
    // calloc leaves a large buffer's pages untouched until the payload arrives in them.
    _buffer = static_cast<uint8_t*>(std::calloc(1, kPacketHeaderSize + size_t(length)));
    if (_buffer)
        std::memcpy(_buffer, header, kPacketHeaderSize);
}

Packet::~Packet()
{
    std::free(_buffer);
}

void Packet::SetFlags(uint32_t flags)
{
    if (_buffer)
        WriteU32(_buffer + kHeaderOffsetFlags, flags);
}

}
