#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <sstream>
#include <string>

#include "material/FileNode.h"

namespace Corvane::Material {

// A failure of the material file reader. It is a std::ios_base::failure so callers catch the
// stream's own kind of error, but its text is ours: the message, ": " and "iostream stream error",
// the same on every standard library.
class MaterialFileError : public std::ios_base::failure
{
public:
    explicit MaterialFileError(const std::string& message);
    const char* what() const noexcept override { return _text.c_str(); }

private:
    std::string _text;
};

// Reads one material library file ("TNDM", a header value, then network and material blobs, all
// integers and floats little-endian) into a SingleFile.
//
// The file is outside input, so the reader trusts nothing in it: a file that ends early or does
// not begin with "TNDM" fails, every count must fit in the bytes that remain (four bytes an
// entry, what its first read takes), strings are at most kMaxStringLength bytes and shader trees
// at most kMaxDepth levels deep. Every failure is thrown as a MaterialFileError; what was read
// before stays in the SingleFile for the caller to discard.
class MaterialFileStream : public std::istringstream
{
public:
    static constexpr int kMaxStringLength = 10240;
    static constexpr int kMaxDepth = 64;

    explicit MaterialFileStream(const std::string& bytes);

    MaterialFileStream& ReadFile(SingleFile& file);

private:
    void ReadBytes(char* target, size_t count);
    int32_t ReadInt32();
    float ReadFloat32();
    std::string ReadString();
    std::string ReadTag();
    // A count of entries, each of which starts with four bytes; 0 or below reads none.
    int ReadCount();
    void ReadShader(ShaderTreeFile& node, int depth);
    void ReadParams(ParamMap& params);

    size_t _size;
    size_t _consumed = 0;
};

}
