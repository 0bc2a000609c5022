/*
 * Builds frames whose length lives only in their own prefix: the constructor writes it and GetSize
 * decodes it again, so a 5-byte payload starts with 00 00 00 09 and GetSize answers 9.
 */
#include "core/BinaryPacket.h"

#include "core/Assert.h"

#include <cstring>

namespace Corvane::Network {

namespace {

void WriteBigEndian32(char* out, unsigned long value)
{
    out[0] = static_cast<char>((value >> 24) & 0xFF);
    out[1] = static_cast<char>((value >> 16) & 0xFF);
    out[2] = static_cast<char>((value >> 8) & 0xFF);
    out[3] = static_cast<char>(value & 0xFF);
}

unsigned long ReadBigEndian32(const char* in)
{
    // Read as unsigned, because a plain char of 0x80 or more may be negative and would spread its
    // sign over the higher bytes.
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    return (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
           (static_cast<unsigned long>(bytes[2]) << 8) | static_cast<unsigned long>(bytes[3]);
}

}

BinaryPacket::BinaryPacket(unsigned long size)
    : _buffer(new char[size + kPrefixSize]())
{
    WriteBigEndian32(_buffer.get(), size + kPrefixSize);
}

BinaryPacket::BinaryPacket(const char* data, unsigned long size)
    : BinaryPacket(size)
{
    // With size 0 the data pointer is not touched.
    if (size > 0)
        std::memcpy(_buffer.get() + kPrefixSize, data, size);
}

BinaryPacket::~BinaryPacket() = default;

const char* BinaryPacket::GetType() const
{
    return GetBinaryPacketType();
}

const char* BinaryPacket::GetData() const
{
    return _buffer.get();
}

unsigned long BinaryPacket::GetSize() const
{
    return ReadBigEndian32(_buffer.get());
}

void BinaryPacket::MemCopy(const char* data, size_t size, int offset)
{
    const unsigned long payload = GetSize() - kPrefixSize;
    // The offset is tested first so that the subtraction cannot wrap. With a payload of 10 and
    // offset 8, at most 2 bytes fit.
    const bool fits = offset >= 0 && static_cast<unsigned long>(offset) <= payload &&
                      size <= payload - static_cast<unsigned long>(offset);
    CORVANE_ASSERT(fits, "BinaryPacket::MemCopy outside the payload");
    if (!fits || size == 0)
        return;
    std::memcpy(_buffer.get() + kPrefixSize + offset, data, size);
}

const char* BinaryPacket::GetBinaryPacketType()
{
    return "BinaryPacket";
}

}
