#pragma once

#include "core/IPacket.h"

#include <cstddef>
#include <memory>

namespace Corvane::Network {

// A length-prefixed frame: 4 bytes big-endian counting the whole frame (prefix included), then
// the payload. The buffer always holds the complete frame, so it can go on the wire unchanged.
class BinaryPacket : public IPacket
{
public:
    // Frame with room for a payload of `size` bytes (zero-filled until MemCopy fills it).
    explicit BinaryPacket(unsigned long size);
    // Frame whose payload is a copy of `size` bytes at `data`.
    BinaryPacket(const char* data, unsigned long size);
    ~BinaryPacket() override;

    BinaryPacket(const BinaryPacket&) = delete;
    BinaryPacket& operator=(const BinaryPacket&) = delete;

    const char* GetType() const override;
    const char* GetData() const override;
    unsigned long GetSize() const override;

    // Copies `size` bytes into the payload at `offset`; a range outside the payload is refused.
    void MemCopy(const char* data, size_t size, int offset);

    static const char* GetBinaryPacketType();

    // Size of the length prefix in front of every frame.
    static constexpr unsigned long kPrefixSize = 4;

protected:
    BinaryPacket() = default;

    std::unique_ptr<char[]> _buffer;
};

}
