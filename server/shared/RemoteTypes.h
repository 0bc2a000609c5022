#pragma once

// The wire vocabulary that both ends of the render session speak.

#include <cstdint>
#include <cstring>

namespace Corvane::RemoteAPI {

// Every packet starts with these four bytes (the letters B, I, N and a zero byte); every other
// header field is little-endian.
inline constexpr uint32_t kPacketMagic = 0x42494E00;
inline constexpr uint32_t kFormatBinary = 0x42494E00;
inline constexpr uint32_t kFormatText = 0x54585400;

inline constexpr uint32_t kPacketHeaderSize = 52;
inline constexpr uint32_t kHeaderOffsetLength = 4;
inline constexpr uint32_t kHeaderOffsetKind = 8;
inline constexpr uint32_t kHeaderOffsetFlags = 12;
inline constexpr uint32_t kHeaderOffsetType = 16;
inline constexpr uint32_t kHeaderReservedSize = 32;

// The largest payload a receiver accepts. A length beyond it closes the connection before anything
// is allocated. A real model's mesh message needs 48 bytes per point and 12 per triangle, so 1 GiB
// still carries well over ten million points in one message.
inline constexpr uint32_t kMaxPayloadLength = 1u << 30;

enum class PacketKind : uint32_t
{
    Hello = 1,
    Ack = 2,
    Reject = 3,
    Discard = 5,
    Message = 6,
};

namespace PacketFlags {
inline constexpr uint32_t AckRequested = 2;
inline constexpr uint32_t QueueFront = 4;
inline constexpr uint32_t FlushQueue = 8;
// The client's hello asks for all three.
inline constexpr uint32_t Hello = AckRequested | QueueFront | FlushQueue;
}

// Payload of a Hello packet, 532 bytes on the wire.
struct ClientHello
{
    static constexpr uint32_t kSize = 532;
    static constexpr uint32_t kMarkerValue = 1000;
    static constexpr uint32_t kNameSize = 256;

    uint32_t marker = kMarkerValue;
    uint32_t pluginId = 0;
    uint32_t versionMajor = 0;
    uint32_t versionMinor = 0;
    uint32_t versionBuild = 0;
    char clientName[kNameSize] = {};
    char productName[kNameSize] = {};

    // Texts longer than 255 bytes are cut so that each field keeps a terminating zero.
    void SetClientName(const char* name);
    void SetProductName(const char* name);

    void Write(uint8_t out[kSize]) const;
    // False when the size is not kSize; the marker is not checked here. Each name keeps a
    // terminating zero (a 256-byte name loses its last byte).
    bool Read(const void* data, uint32_t size);
};
static_assert(sizeof(ClientHello) == ClientHello::kSize);

// Handed to Listen and Connect. The server always listens on the loopback address; address kind 1
// lets a client connect to `address` instead.
struct ChannelConfig
{
    static constexpr uint16_t kDefaultPort = 7500;

    uint32_t addressKind = 0;
    uint32_t format = kFormatBinary; // carried, never read: every packet is binary
    uint32_t address = 0;            // IPv4, host byte order
    uint16_t port = 0;               // 0 means kDefaultPort

    uint16_t EffectivePort() const { return port == 0 ? kDefaultPort : port; }
};

struct CommCounters
{
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    double sendMs = 0.0;    // time inside successful send calls, waits included
    double receiveMs = 0.0; // the same for receive calls
};

// Little-endian field access for payload and header layouts.
inline uint32_t ReadU32(const void* at)
{
    const auto* b = static_cast<const uint8_t*>(at);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline void WriteU32(void* at, uint32_t value)
{
    auto* b = static_cast<uint8_t*>(at);
    b[0] = uint8_t(value);
    b[1] = uint8_t(value >> 8);
    b[2] = uint8_t(value >> 16);
    b[3] = uint8_t(value >> 24);
}
inline int32_t ReadI32(const void* at) { return static_cast<int32_t>(ReadU32(at)); }
inline void WriteI32(void* at, int32_t value) { WriteU32(at, static_cast<uint32_t>(value)); }
inline float ReadF32(const void* at)
{
    const uint32_t bits = ReadU32(at);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}
inline void WriteF32(void* at, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteU32(at, bits);
}

}
