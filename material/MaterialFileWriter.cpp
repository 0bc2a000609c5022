/*
 * Turns a SingleFile tree into the byte layout MaterialFileStream reads. WriteFile puts down the
 * magic, header and blob count, then each blob; the private helpers test strings and depth against
 * the reader's own limits, and their false travels up to WriteFile. Each count precedes its
 * entries, so an entry that cannot be written has to fail the whole file.
 */
#include "material/MaterialFileWriter.h"

#include <cstring>

#include "material/MaterialFileStream.h"

namespace Corvane::Material {

bool MaterialFileWriter::WriteFile(const SingleFile& file, std::string& bytes)
{
    // All output collects in this local writer and is moved out only at the end, which keeps
    // `bytes` unchanged on failure.
    MaterialFileWriter writer;
    writer.Raw("TNDM").Int32(file.header).Int32(static_cast<int32_t>(file.blobs.size()));
    for (const auto& blob : file.blobs)
    {
        if (blob->GetType() == FileNode::TypeNetworkFile)
        {
            const auto& network = static_cast<const NetworkFile&>(*blob);
            writer.Tag("NETW");
            if (!writer.CheckedString(network.name) || !writer.Shader(network.root, 1))
                return false;
        }
        else if (blob->GetType() == FileNode::TypeMaterialFile)
        {
            const auto& material = static_cast<const MaterialFile&>(*blob);
            writer.Tag("MATL");
            if (!writer.CheckedString(material.name) || !writer.CheckedString(material.templateName) ||
                !writer.Params(material.params))
                return false;
        }
        else
        {
            return false;
        }
    }
    bytes = std::move(writer._bytes);
    return true;
}

MaterialFileWriter& MaterialFileWriter::Int32(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    // Lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        _bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
    return *this;
}

MaterialFileWriter& MaterialFileWriter::Float32(float value)
{
    int32_t bits;
    // The bit pattern is copied, not converted: 1.0f is 0x3F800000 and is written 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    return Int32(bits);
}

MaterialFileWriter& MaterialFileWriter::String(const std::string& text)
{
    Int32(static_cast<int32_t>(text.size()));
    return Raw(text);
}

MaterialFileWriter& MaterialFileWriter::Tag(const std::string& tag)
{
    std::string four = tag.substr(0, 4);
    four.resize(4, '\0');
    return Raw(four);
}

MaterialFileWriter& MaterialFileWriter::Raw(const std::string& bytes)
{
    _bytes += bytes;
    return *this;
}

bool MaterialFileWriter::CheckedString(const std::string& text)
{
    // A text of exactly 10240 bytes passes, since the reader refuses only longer ones.
    if (text.size() > static_cast<size_t>(MaterialFileStream::kMaxStringLength))
        return false;
    String(text);
    return true;
}

bool MaterialFileWriter::Shader(const ShaderTreeFile& node, int depth)
{
    // The root comes in at depth 1, as in the reader, so 64 levels pass and a 65th fails.
    if (depth > MaterialFileStream::kMaxDepth || !CheckedString(node.className))
        return false;
    Int32(static_cast<int32_t>(node.children.size()));
    for (const auto& [input, child] : node.children)
    {
        // The input name comes straight before its subtree, and the node's parameters follow after
        // all children, the order ReadShader expects.
        if (!CheckedString(input) || !Shader(*child, depth + 1))
            return false;
    }
    return Params(node.params);
}

bool MaterialFileWriter::Params(const ParamMap& params)
{
    Int32(static_cast<int32_t>(params.size()));
    for (const auto& [name, param] : params)
    {
        if (!CheckedString(name))
            return false;
        switch (param->GetType())
        {
        case FileNode::TypeBindingFile:
            Tag("BIND");
            if (!CheckedString(static_cast<const BindingFile&>(*param).name))
                return false;
            break;
        case FileNode::TypeFloatParamFile:
            Tag("FL32").Float32(static_cast<const FloatParamFile&>(*param).value);
            break;
        case FileNode::TypeStringParamFile:
            Tag("CSTR");
            if (!CheckedString(static_cast<const StringParamFile&>(*param).text))
                return false;
            break;
        case FileNode::TypeUIFileParamFile:
            // The tag is the whole entry; the reader takes no value after it.
            Tag("UIFL");
            break;
        case FileNode::TypeUISliderParamFile:
            Tag("UISL");
            break;
        case FileNode::TypeVec3ParamFile:
        {
            const auto& v = static_cast<const Vec3ParamFile&>(*param);
            Tag("VEC3").Float32(v.x).Float32(v.y).Float32(v.z);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

}
