/*
 * Wraps a C stream with null checks and narrows its 64-bit style offsets to int. With no stream
 * set, the calls do nothing and answer 0 or false.
 */
#include "core/FileObj.h"

#include <climits>
#include <sys/types.h>

namespace Corvane {

namespace {

// Negative values, such as the -1 of a failed ftello, become 0; sizes beyond INT_MAX are reported
// as INT_MAX.
int ClampToInt(off_t value)
{
    if (value < 0)
        return 0;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

} // namespace

int FileObj::GetSize()
{
    if (!_file)
        return 0;
    // The size is found by seeking to the end, so the position is saved first and restored
    // afterwards for the next read or write.
    const off_t position = ftello(_file);
    if (position < 0 || fseeko(_file, 0, SEEK_END) != 0)
        return 0;
    const off_t size = ftello(_file);
    fseeko(_file, position, SEEK_SET);
    return ClampToInt(size);
}

bool FileObj::ReadLine(char* buffer, int size)
{
    if (!_file || !buffer || size <= 0)
        return false;
    return std::fgets(buffer, size, _file) != nullptr;
}

size_t FileObj::Read(void* buffer, size_t size)
{
    if (!_file || !buffer)
        return 0;
    return std::fread(buffer, 1, size, _file);
}

// The buffer must hold 260 bytes: 259 characters and the terminator. As in the number readers
// below, success is 1, while the end of the file gives EOF, which is negative and not 0.
int FileObj::ReadString(char* buffer)
{
    if (!_file || !buffer)
        return 0;
    // Bounded: an unbounded "%s" lets a long word in the file overrun the caller's buffer.
    return std::fscanf(_file, "%259s", buffer);
}

int FileObj::ReadUInt(unsigned* value)
{
    if (!_file || !value)
        return 0;
    return std::fscanf(_file, "%u", value);
}

int FileObj::ReadULong(unsigned long* value)
{
    if (!_file || !value)
        return 0;
    return std::fscanf(_file, "%lu", value);
}

int FileObj::ReadFloat(float* value)
{
    if (!_file || !value)
        return 0;
    return std::fscanf(_file, "%g", value);
}

size_t FileObj::Write(const char* data, size_t size)
{
    if (!_file || !data)
        return 0;
    return std::fwrite(data, 1, size, _file);
}

int FileObj::Flush()
{
    // Needed because fflush on a null pointer would flush every open output stream.
    if (!_file)
        return 0;
    return std::fflush(_file);
}

int FileObj::Tell()
{
    if (!_file)
        return 0;
    return ClampToInt(ftello(_file));
}

bool FileObj::Seek(int offset, int origin)
{
    if (!_file)
        return false;
    int whence;
    // These origin numbers differ from the usual stdio values: 0 is the current position and 1 the
    // start.
    switch (origin) {
    case 0:
        whence = SEEK_CUR;
        break;
    case 1:
        whence = SEEK_SET;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return false;
    }
    return fseeko(_file, offset, whence) == 0;
}

} // namespace Corvane
