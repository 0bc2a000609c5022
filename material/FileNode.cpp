/*
 * Writes a material library's node tree as text and finds blobs and parameters by name. Dump
 * recurses from the file through its blobs to the values: a container writes indentation and key,
 * then appends what the child answers for a deeper level. Values ignore the level and end their
 * own line, so code that writes a key adds no line break. The lookups answer pointers into the
 * tree, which keeps ownership.
 */
#include "material/FileNode.h"

#include <locale>
#include <sstream>

namespace Corvane::Material {

namespace {

std::string Indent(int level)
{
    // A negative level counts as 0; cast to size_t unchecked it would ask for a huge string.
    return std::string(static_cast<size_t>(level > 0 ? level : 0) * 4, ' ');
}

// Default stream notation with six significant digits, independent of the process locale.
std::string FloatText(float value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Inputs and parameters of a shader node: quoted key, " = ", the value one level deeper.
template <class Map>
void DumpQuotedEntries(std::string& out, const Map& entries, int level)
{
    // A child shader's text starts right after the equals sign, which is why its first line has no
    // indentation.
    for (const auto& [key, node] : entries)
        out += Indent(level) + Quoted(key) + " = " + node->Dump(level + 1);
}

}

std::string FileNode::Dump(int) const
{
    return {};
}

std::string SingleFile::Dump(int level) const
{
    std::string out = Indent(level) + "{\n";
    for (const auto& blob : blobs)
        out += blob->Dump(level + 1);
    out += Indent(level) + "}\n";
    return out;
}

MaterialFile* SingleFile::FindMaterial(const std::string& name) const
{
    for (const auto& blob : blobs)
    {
        // The type is checked first, as the static cast itself checks nothing.
        if (blob->GetType() == TypeMaterialFile && static_cast<MaterialFile*>(blob.get())->name == name)
            return static_cast<MaterialFile*>(blob.get());
    }
    return nullptr;
}

NetworkFile* SingleFile::FindNetwork(const std::string& name) const
{
    for (const auto& blob : blobs)
    {
        if (blob->GetType() == TypeNetworkFile && static_cast<NetworkFile*>(blob.get())->name == name)
            return static_cast<NetworkFile*>(blob.get());
    }
    return nullptr;
}

std::string MaterialFile::Dump(int level) const
{
    // Keys of a material are written bare, one step further in than its braces.
    std::string out = Indent(level) + "MATERIAL " + Quoted(name) + " : " + Quoted(templateName) + " {\n";
    for (const auto& [key, node] : params)
        out += Indent(level) + "    " + key + " = " + node->Dump(level + 1);
    out += Indent(level) + "}\n\n";
    return out;
}

FileNode* MaterialFile::GetParam(const std::string& key) const
{
    auto found = params.find(key);
    return found == params.end() ? nullptr : found->second.get();
}

std::string NetworkFile::Dump(int level) const
{
    // The root writes its entries and closing brace two levels in. At level 0, SHADER stands after
    // 4 blanks and its closing brace after 8.
    return Indent(level) + "NETWORK " + Quoted(name) + "\n    " + Indent(level) + root.Dump(level + 2) + "\n";
}

std::string ShaderTreeFile::Dump(int level) const
{
    std::string out = "SHADER " + Quoted(className) + " {\n";
    DumpQuotedEntries(out, children, level);
    DumpQuotedEntries(out, params, level);
    out += Indent(level) + "}\n";
    return out;
}

std::string BindingFile::Dump(int) const
{
    return name + "\n";
}

std::string FloatParamFile::Dump(int) const
{
    return FloatText(value) + "\n";
}

std::string StringParamFile::Dump(int) const
{
    return Quoted(text) + "\n";
}

std::string UIFileParamFile::Dump(int) const
{
    return "UI File\n";
}

std::string UISliderParamFile::Dump(int) const
{
    return "UI Slider\n";
}

std::string Vec3ParamFile::Dump(int) const
{
    return FloatText(x) + ", " + FloatText(y) + ", " + FloatText(z) + "\n";
}

}
