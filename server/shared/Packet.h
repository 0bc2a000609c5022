#pragma once

#include "server/shared/RemoteTypes.h"

#include "core/Uncopyable.h"

#include <cstddef>
#include <cstdint>

namespace Corvane::RemoteAPI {

// One packet: a single heap buffer holding the 52-byte header and the payload behind it.
class Packet : private Uncopyable
{
public:
    // For sending: header with the magic, length, kind and type, zeros elsewhere, payload copied in.
    Packet(uint32_t kind, uint32_t type, const void* data, uint32_t length);
    // From a received header whose magic and length (at most kMaxPayloadLength) the reader has
    // already checked and reported: the buffer is sized from its length and the header copied in;
    // the payload is then read into GetPayload(). A failed allocation leaves the packet without a
    // buffer (IsValid false).
    explicit Packet(const uint8_t header[kPacketHeaderSize]);
    ~Packet();

    bool IsValid() const { return _buffer != nullptr; }
    uint8_t* GetBuffer() { return _buffer; }
    const uint8_t* GetBuffer() const { return _buffer; }
    size_t GetSize() const { return _buffer ? kPacketHeaderSize + size_t(GetPayloadLength()) : 0; }
    uint32_t GetKind() const { return _Field(kHeaderOffsetKind); }
    uint32_t GetMessageType() const { return _Field(kHeaderOffsetType); }
    uint32_t GetPayloadLength() const { return _Field(kHeaderOffsetLength); }
    uint8_t* GetPayload() { return _buffer ? _buffer + kPacketHeaderSize : nullptr; }
    const uint8_t* GetPayload() const { return _buffer ? _buffer + kPacketHeaderSize : nullptr; }
    uint32_t GetFlags() const { return _Field(kHeaderOffsetFlags); }
    bool IsAckRequested() const { return (GetFlags() & PacketFlags::AckRequested) != 0; }
    bool IsQueueFront() const { return (GetFlags() & PacketFlags::QueueFront) != 0; }
    bool IsFlushQueue() const { return (GetFlags() & PacketFlags::FlushQueue) != 0; }
    void SetFlags(uint32_t flags);

    // The header fields of a packet, written into `out` (magic, length, kind, flags, type, zeros).
    static void WriteHeader(uint8_t out[kPacketHeaderSize], uint32_t kind, uint32_t type, uint32_t length,
                            uint32_t flags);
    static bool HasMagic(const uint8_t* header);

    // Received payloads of at least kSpareMinimum bytes leave their buffer behind for the next large
    // packet: fresh pages cost far more than the copy out of the socket, so a stream of large
    // meshes would otherwise run at a fraction of the loopback speed. One buffer of at most
    // kSpareMaximum bytes is kept; this drops it.
    static constexpr size_t kSpareMinimum = size_t(1) << 20;
    static constexpr size_t kSpareMaximum = size_t(256) << 20;
    static void ReleaseSpareBuffer();
    // The kept buffer's capacity, 0 for none (for tests).
    static size_t SpareBytes();

private:
    uint32_t _Field(uint32_t offset) const { return _buffer ? ReadU32(_buffer + offset) : 0; }

    uint8_t* _buffer = nullptr;
    size_t _capacity = 0;
};

}
