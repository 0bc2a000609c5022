#pragma once

#include "server/shared/RemoteTypes.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// A session recording: a 536-byte header (magic 0x0F0E0D0B, then the client's 532-byte hello as
// received) and records back to back, each a 24-byte header {u32 type, u32 total length, i64 time
// in whole seconds, u32 sum of header bytes 0-15, u32 reserved} and its payload. Little-endian.
struct SessionRecordHeader
{
    static constexpr uint32_t kSize = 24;

    uint32_t type = 0;
    uint32_t length = 0; // kSize + payload
    int64_t time = 0;
    uint32_t checksum = 0;
    uint32_t reserved = 0;

    void Write(uint8_t out[kSize]) const;
    void Read(const uint8_t in[kSize]);
    // The sum of the header's bytes 0 to 15, each unsigned.
    uint32_t ComputeChecksum() const;
};

constexpr uint32_t kSessionFileMagic = 0x0F0E0D0B;
constexpr uint32_t kSessionFileHeaderSize = 4 + Corvane::RemoteAPI::ClientHello::kSize;

class ISave
{
public:
    virtual ~ISave() = default;
    virtual bool Write(const void* data, uint32_t length) = 0;
};

class ILoad
{
public:
    virtual ~ILoad() = default;
    virtual bool Read(void* buffer, uint32_t length) = 0;
};

// The file under a Serializer: writes records whose length is known only at their end, and reads
// them back one header at a time. The file is outside input: a record header is accepted only when
// its checksum holds and its length fits both the file and the transport's payload cap, so a
// reader never allocates for a length the file cannot back.
class IOImp : public ISave, public ILoad
{
public:
    // Seconds since 1970 for the records' time stamps.
    using Clock = std::function<int64_t()>;

    explicit IOImp(Clock clock = {});
    ~IOImp() override;
    IOImp(const IOImp&) = delete;
    IOImp& operator=(const IOImp&) = delete;

    bool Create(const char* path, const Corvane::RemoteAPI::ClientHello& hello);
    // False unless the header is complete, carries the magic and a live hello (marker 1000).
    bool Open(const char* path);
    void Close();
    bool BeginRecord(uint32_t type);
    bool Write(const void* data, uint32_t length) override;
    bool EndRecord();
    // The header at the read position; the file then stands at its payload.
    bool ReadHeader(SessionRecordHeader* out);
    bool Read(void* buffer, uint32_t length) override;

    void SetReadPosition(int64_t position) { _readPosition = position; }
    const Corvane::RemoteAPI::ClientHello& GetHello() const { return _hello; }
    // Why the last ReadHeader failed; empty at the file's clean end.
    const std::string& GetReadError() const { return _readError; }

private:
    std::FILE* _file = nullptr;
    int64_t _recordStart = 0;
    int64_t _readPosition = 0;
    Corvane::RemoteAPI::ClientHello _hello{};
    Clock _clock;
    std::string _readError;
};
