/*
 * Writes and reads a recording through one stdio handle. Writing goes Create, then BeginRecord,
 * Write calls and EndRecord per record; reading goes Open, then ReadHeader and Read calls.
 * _recordStart marks where the current or next record begins and _readPosition where the next
 * header is read, both kept apart from the handle's own position, which payload calls simply
 * advance.
 */
#include "server/engine/session/IOImp.h"

#include <ctime>

using Corvane::RemoteAPI::ClientHello;
using Corvane::RemoteAPI::ReadU32;
using Corvane::RemoteAPI::WriteU32;

void SessionRecordHeader::Write(uint8_t out[kSize]) const
{
    WriteU32(out + 0, type);
    WriteU32(out + 4, length);
    // Shifting an unsigned copy keeps the split well defined for negative times, and Read reverses
    // it bit for bit.
    const uint64_t t = static_cast<uint64_t>(time);
    WriteU32(out + 8, static_cast<uint32_t>(t));
    WriteU32(out + 12, static_cast<uint32_t>(t >> 32));
    WriteU32(out + 16, checksum);
    WriteU32(out + 20, reserved);
}

void SessionRecordHeader::Read(const uint8_t in[kSize])
{
    type = ReadU32(in + 0);
    length = ReadU32(in + 4);
    time = static_cast<int64_t>(uint64_t(ReadU32(in + 8)) | uint64_t(ReadU32(in + 12)) << 32);
    checksum = ReadU32(in + 16);
    reserved = ReadU32(in + 20);
}

uint32_t SessionRecordHeader::ComputeChecksum() const
{
    uint8_t bytes[kSize];
    Write(bytes);
    uint32_t sum = 0;
    // Bytes 0 to 15 hold type, length and time, so the sum does not depend on the checksum field.
    // Type 1, length 24 and time 0 give 1 + 24 = 25.
    for (int i = 0; i < 16; ++i)
        sum += bytes[i];
    return sum;
}

IOImp::IOImp(Clock clock) : _clock(std::move(clock))
{
    // All zero until a header is written or read.
    _hello.marker = 0;
    // An empty std::function would throw when BeginRecord calls it.
    if (!_clock)
        _clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

IOImp::~IOImp()
{
    Close();
}

void IOImp::Close()
{
    if (_file)
        std::fclose(_file);
    _file = nullptr;
}

bool IOImp::Create(const char* path, const ClientHello& hello)
{
    Close();
    _recordStart = 0;
    _readPosition = 0;
    if (!path || !*path)
        return false;
    _file = std::fopen(path, "w+b");
    if (!_file)
        return false;
    _hello = hello;
    uint8_t header[kSessionFileHeaderSize];
    WriteU32(header, kSessionFileMagic);
    hello.Write(header + 4);
    if (std::fwrite(header, 1, sizeof(header), _file) != sizeof(header))
        return false;
    // The first record starts right behind the file header.
    _recordStart = ftello(_file);
    return true;
}

bool IOImp::Open(const char* path)
{
    Close();
    _recordStart = 0;
    _readPosition = 0;
    if (!path || !*path)
        return false;
    _file = std::fopen(path, "rb");
    if (!_file)
        return false;
    uint8_t header[kSessionFileHeaderSize];
    ClientHello hello;
    if (std::fread(header, 1, sizeof(header), _file) != sizeof(header) || ReadU32(header) != kSessionFileMagic ||
        !hello.Read(header + 4, ClientHello::kSize) || hello.marker != ClientHello::kMarkerValue) {
        // A rejected file is closed again, so later reads fail, and _hello keeps its earlier
        // value.
        Close();
        return false;
    }
    _hello = hello;
    _readPosition = kSessionFileHeaderSize;
    return true;
}

bool IOImp::BeginRecord(uint32_t type)
{
    // Seeking to _recordStart means a record begun but never ended is overwritten by the next one.
    if (!_file || fseeko(_file, _recordStart, SEEK_SET) != 0)
        return false;
    // Length and checksum go out as zero placeholders that EndRecord fills in.
    SessionRecordHeader record;
    record.type = type;
    record.time = _clock();
    uint8_t bytes[SessionRecordHeader::kSize];
    record.Write(bytes);
    return std::fwrite(bytes, 1, sizeof(bytes), _file) == sizeof(bytes);
}

bool IOImp::Write(const void* data, uint32_t length)
{
    // A zero length succeeds without touching data, so the pointer may then be null.
    return _file && (length == 0 || std::fwrite(data, 1, length, _file) == length);
}

bool IOImp::EndRecord()
{
    if (!_file)
        return false;
    const int64_t end = ftello(_file);
    uint8_t bytes[SessionRecordHeader::kSize];
    // Also catches a failed ftello (-1) and a call without BeginRecord, where end still equals
    // _recordStart. The seek is required too: stdio allows no read directly after a write.
    if (end < _recordStart + SessionRecordHeader::kSize || fseeko(_file, _recordStart, SEEK_SET) != 0 ||
        std::fread(bytes, 1, sizeof(bytes), _file) != sizeof(bytes))
        return false;
    SessionRecordHeader record;
    record.Read(bytes);
    // With _recordStart 536 and 10 payload bytes, end is 570 and the length 34.
    record.length = static_cast<uint32_t>(end - _recordStart);
    record.checksum = record.ComputeChecksum();
    record.Write(bytes);
    // The handle returns to the record's end, and the flush hands the finished record to the
    // system before _recordStart moves on.
    if (fseeko(_file, _recordStart, SEEK_SET) != 0 || std::fwrite(bytes, 1, sizeof(bytes), _file) != sizeof(bytes) ||
        fseeko(_file, end, SEEK_SET) != 0 || std::fflush(_file) != 0)
        return false;
    _recordStart = end;
    return true;
}

bool IOImp::ReadHeader(SessionRecordHeader* out)
{
    // The error also stays empty when no file is open, out is null or the seek to the end fails.
    _readError.clear();
    if (!_file || !out)
        return false;
    if (fseeko(_file, 0, SEEK_END) != 0)
        return false;
    const int64_t size = ftello(_file);
    if (_readPosition >= size)
        return false; // the clean end
    uint8_t bytes[SessionRecordHeader::kSize];
    if (fseeko(_file, _readPosition, SEEK_SET) != 0 || std::fread(bytes, 1, sizeof(bytes), _file) != sizeof(bytes)) {
        _readError = "the file ends inside a record header";
        return false;
    }
    SessionRecordHeader record;
    record.Read(bytes);
    if (record.checksum != record.ComputeChecksum()) {
        _readError = "the record header's checksum does not match";
        return false;
    }
    // Must come before the subtraction below, which is unsigned: a length of 10 would wrap to a
    // huge payload and report the wrong reason.
    if (record.length < SessionRecordHeader::kSize) {
        _readError = "the record is shorter than its header";
        return false;
    }
    if (record.length - SessionRecordHeader::kSize > Corvane::RemoteAPI::kMaxPayloadLength) {
        _readError = "the record's payload is larger than any message";
        return false;
    }
    if (static_cast<int64_t>(record.length) > size - _readPosition) {
        _readError = "the record runs past the end of the file";
        return false;
    }
    // Moves past the payload while the handle stays at its start, so unread payload is skipped by
    // the next call. A 34-byte record at 536 sets this to 570 with the handle at 560.
    _readPosition += record.length;
    *out = record;
    return true;
}

bool IOImp::Read(void* buffer, uint32_t length)
{
    // Nothing here stops at the record's end; the caller counts the payload, which is the header's
    // length minus 24.
    return _file && (length == 0 || std::fread(buffer, 1, length, _file) == length);
}
