/*
 * Builds, fills and frees the single buffer behind a packet, and keeps one large buffer back for
 * the next large received packet. A received packet draws its buffer through TakeBuffer, a packet
 * to send callocs its own, and both hand it to GiveBack when destroyed. The kept buffer is shared
 * by all threads under its lock.
 */
#include "server/shared/Packet.h"

#include <cassert>
#include <cstdlib>
#include <mutex>

namespace Corvane::RemoteAPI {

namespace {

std::mutex gSpareLock;
uint8_t* gSpare = nullptr;
size_t gSpareCapacity = 0;

// A buffer of at least `size` bytes whose contents are undefined, and its capacity.
uint8_t* TakeBuffer(size_t size, size_t& capacity)
{
    if (size >= Packet::kSpareMinimum) {
        std::lock_guard<std::mutex> guard(gSpareLock);
        // The capacity handed out may exceed the request: a kept 8 MiB buffer serves a 2 MiB
        // packet and must come back as 8 MiB, so the caller stores the capacity given here and not
        // its own size.
        if (gSpare && gSpareCapacity >= size) {
            uint8_t* buffer = gSpare;
            capacity = gSpareCapacity;
            gSpare = nullptr;
            gSpareCapacity = 0;
            return buffer;
        }
    }
    capacity = size;
    return static_cast<uint8_t*>(std::malloc(size));
}

void GiveBack(uint8_t* buffer, size_t capacity)
{
    if (capacity >= Packet::kSpareMinimum && capacity <= Packet::kSpareMaximum) {
        std::lock_guard<std::mutex> guard(gSpareLock);
        // The larger of the two stays. After the swap `buffer` is the former spare, or null when
        // there was none, and the free below takes either.
        if (capacity > gSpareCapacity) {
            std::swap(buffer, gSpare);
            std::swap(capacity, gSpareCapacity);
        }
    }
    std::free(buffer);
}

}

void Packet::ReleaseSpareBuffer()
{
    std::lock_guard<std::mutex> guard(gSpareLock);
    std::free(gSpare);
    gSpare = nullptr;
    gSpareCapacity = 0;
}

size_t Packet::SpareBytes()
{
    std::lock_guard<std::mutex> guard(gSpareLock);
    return gSpare ? gSpareCapacity : 0;
}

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
    // Too long a payload leaves no buffer, as a failed allocation does, so a sender has to ask
    // IsValid. A null `data` with a length gives a payload of zeros.
    if (length > kMaxPayloadLength)
        return;
    _capacity = kPacketHeaderSize + size_t(length);
    _buffer = static_cast<uint8_t*>(std::calloc(1, _capacity));
    if (!_buffer)
        return;
    WriteHeader(_buffer, kind, type, length, 0);
    if (length && data)
        std::memcpy(_buffer + kPacketHeaderSize, data, length);
}

Packet::Packet(const uint8_t header[kPacketHeaderSize])
{
    assert(HasMagic(header));
    const uint32_t length = ReadU32(header + kHeaderOffsetLength);
    assert(length <= kMaxPayloadLength);
    // The payload is read over the whole buffer, so it needs no zero fill; a malloc'd large buffer
    // takes no memory until the payload arrives in it.
    _buffer = TakeBuffer(kPacketHeaderSize + size_t(length), _capacity);
    if (_buffer)
        std::memcpy(_buffer, header, kPacketHeaderSize);
}

Packet::~Packet()
{
    if (_buffer)
        GiveBack(_buffer, _capacity);
}

void Packet::SetFlags(uint32_t flags)
{
    if (_buffer)
        WriteU32(_buffer + kHeaderOffsetFlags, flags);
}

}
