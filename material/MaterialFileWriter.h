#pragma once

#include <cstdint>
#include <string>

#include "material/FileNode.h"

namespace Corvane::Material {

// Writes material library files in the layout MaterialFileStream reads. The element appenders are
// public so that tools and tests can also lay out files the tree cannot express (unknown tags,
// repeated names, counts that do not match).
class MaterialFileWriter
{
public:
    // The whole file of `file`, or false (and `bytes` untouched) when a name or text is longer or
    // a shader tree deeper than a reader accepts, or a node is of no kind the format knows.
    static bool WriteFile(const SingleFile& file, std::string& bytes);

    MaterialFileWriter& Int32(int32_t value);
    MaterialFileWriter& Float32(float value);
    // Length and bytes; no check of the length.
    MaterialFileWriter& String(const std::string& text);
    // Four bytes as given (shorter tags are padded with NUL, longer ones cut).
    MaterialFileWriter& Tag(const std::string& tag);
    MaterialFileWriter& Raw(const std::string& bytes);

    const std::string& Bytes() const { return _bytes; }

private:
    bool CheckedString(const std::string& text);
    bool Shader(const ShaderTreeFile& node, int depth);
    bool Params(const ParamMap& params);

    std::string _bytes;
};

}
