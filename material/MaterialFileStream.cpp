#include "material/MaterialFileStream.h"

#include <cstring>

namespace Corvane::Material {

namespace {

// Every entry of a count begins with a four-byte read (a blob's tag, an input's or a parameter's
// name length), so a count beyond a quarter of the bytes left cannot be read and fails before the
// loop starts. Asking no more than that first read lets the entry's own read name what is wrong
// with it (an unknown tag, an overlong string) when the file ends right after it.
constexpr size_t kEntryLeadBytes = 4;

const char kMagic[4] = {'T', 'N', 'D', 'M'};

[[noreturn]] void Fail(const std::string& message)
{
    throw MaterialFileError(message);
}

// A tag as the text of a failure: its bytes as they are when they are printable ASCII, others as
// "\xNN". A NUL byte taken as it is would end the failure's C string early, and the caller's
// Result would get the tag cut short without the stream error after it.
std::string TagText(const std::string& tag)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : tag)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            text += c;
        else
            text += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
    }
    return text;
}

[[noreturn]] void FailTruncated()
{
    Fail("Material file ends early");
}

}

MaterialFileError::MaterialFileError(const std::string& message)
    : std::ios_base::failure(message), _text(message + ": iostream stream error")
{
}

MaterialFileStream::MaterialFileStream(const std::string& bytes)
    : std::istringstream(bytes, std::ios_base::in), _size(bytes.size())
{
}

MaterialFileStream& MaterialFileStream::ReadFile(SingleFile& file)
{
    char magic[4];
    ReadBytes(magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof magic) != 0)
        Fail("Not a material library file (no TNDM magic)");
    file.header = ReadInt32();

    const int count = ReadCount();
    for (int i = 0; i < count; ++i)
    {
        const std::string tag = ReadTag();
        if (tag == "NETW")
        {
            auto network = std::make_unique<NetworkFile>();
            network->name = ReadString();
            ReadShader(network->root, 1);
            file.blobs.push_back(std::move(network));
        }
        else if (tag == "MATL")
        {
            auto material = std::make_unique<MaterialFile>();
            material->name = ReadString();
            material->templateName = ReadString();
            ReadParams(material->params);
            file.blobs.push_back(std::move(material));
        }
        else
        {
            Fail("Unknown blob type - " + TagText(tag));
        }
    }
    return *this;
}

void MaterialFileStream::ReadBytes(char* target, size_t count)
{
    if (count > _size - _consumed)
        FailTruncated();
    read(target, static_cast<std::streamsize>(count));
    if (static_cast<size_t>(gcount()) != count)
        FailTruncated();
    _consumed += count;
}

int32_t MaterialFileStream::ReadInt32()
{
    unsigned char bytes[4];
    ReadBytes(reinterpret_cast<char*>(bytes), sizeof bytes);
    const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int32_t>(value);
}

float MaterialFileStream::ReadFloat32()
{
    const int32_t bits = ReadInt32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string MaterialFileStream::ReadString()
{
    const int32_t length = ReadInt32();
    if (length > kMaxStringLength)
        Fail("String exceeds maximum length");
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    ReadBytes(text.data(), text.size());
    return text;
}

std::string MaterialFileStream::ReadTag()
{
    std::string tag(4, '\0');
    ReadBytes(tag.data(), tag.size());
    return tag;
}

int MaterialFileStream::ReadCount()
{
    const int32_t count = ReadInt32();
    if (count <= 0)
        return 0;
    if (static_cast<size_t>(count) > (_size - _consumed) / kEntryLeadBytes)
        FailTruncated();
    return count;
}

void MaterialFileStream::ReadShader(ShaderTreeFile& node, int depth)
{
    if (depth > kMaxDepth)
        Fail("Shader tree nested deeper than " + std::to_string(kMaxDepth) + " levels");
    node.className = ReadString();
    const int count = ReadCount();
    for (int i = 0; i < count; ++i)
    {
        std::string input = ReadString();
        auto child = std::make_unique<ShaderTreeFile>();
        ReadShader(*child, depth + 1);
        // A repeated input keeps its first child; the later one has been read and is dropped.
        node.children.emplace(std::move(input), std::move(child));
    }
    ReadParams(node.params);
}

void MaterialFileStream::ReadParams(ParamMap& params)
{
    const int count = ReadCount();
    for (int i = 0; i < count; ++i)
    {
        std::string name = ReadString();
        const std::string tag = ReadTag();
        std::unique_ptr<FileNode> param;
        if (tag == "BIND")
            param = std::make_unique<BindingFile>(ReadString());
        else if (tag == "FL32")
            param = std::make_unique<FloatParamFile>(ReadFloat32());
        else if (tag == "CSTR")
            param = std::make_unique<StringParamFile>(ReadString());
        else if (tag == "UIFL")
            param = std::make_unique<UIFileParamFile>();
        else if (tag == "UISL")
            param = std::make_unique<UISliderParamFile>();
        else if (tag == "VEC3")
        {
            const float x = ReadFloat32();
            const float y = ReadFloat32();
            const float z = ReadFloat32();
            param = std::make_unique<Vec3ParamFile>(x, y, z);
        }
        else
            Fail("Unrecognized parameter type - " + TagText(tag));
        params.emplace(std::move(name), std::move(param));
    }
}

}
