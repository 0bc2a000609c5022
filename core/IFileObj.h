#pragma once

#include <cstddef>
#include <cstdio>

namespace Corvane {

// An open file of the file manager. Every reading and writing operation answers 0 (or false)
// while no stream is attached.
class IFileObj
{
public:
    virtual ~IFileObj() = default;

    // The UTF-8 path the file was opened with, and its length in bytes.
    virtual const char* GetFilename() = 0;
    virtual size_t GetFilenameLength() = 0;
    virtual void SetFile(std::FILE* file) = 0;
    virtual std::FILE* GetFile() = 0;
    // 1 once the file manager has opened the file.
    virtual int GetOpened() = 0;
    // Size in bytes; the position is left where it was.
    virtual int GetSize() = 0;
    // Kept for the layout of the interface; nothing uses it. Always 0.
    virtual int Reserved() = 0;
    virtual bool ReadLine(char* buffer, int size) = 0;
    virtual size_t Read(void* buffer, size_t size) = 0;
    // One white-space-delimited word of at most 259 bytes (the buffer must hold 260); answers the
    // number of items read as the C library's scanner does.
    virtual int ReadString(char* buffer) = 0;
    virtual int ReadUInt(unsigned* value) = 0;
    virtual int ReadULong(unsigned long* value) = 0;
    virtual int ReadFloat(float* value) = 0;
    virtual size_t Write(const char* data, size_t size) = 0;
    // The C library's flush result: 0 on success.
    virtual int Flush() = 0;
    virtual int Tell() = 0;
    // Origin 0 is the current position, 1 the beginning, 2 the end.
    virtual bool Seek(int offset, int origin) = 0;
};

} // namespace Corvane
