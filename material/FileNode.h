#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Material {

// The in-memory tree of one material library file. Each node owns everything below it.
//
// Maps are keyed by input or parameter name in std::string order; a name listed twice in the file
// keeps its first value. Blobs are not keyed: a file may hold several of one name, and the lookups
// answer the first.
//
// Dump(level) gives a node's text form with 4 x level blanks of indentation, in a fixed layout
// that tools and tests compare byte for byte.
class FileNode
{
public:
    enum Type
    {
        TypeFileNode = 0,
        TypeSingleFile = 1,
        TypeMaterialFile = 2,
        TypeShaderTreeFile = 3,
        TypeNetworkFile = 4,
        TypeBindingFile = 5,
        TypeFloatParamFile = 6,
        TypeStringParamFile = 7,
        TypeUIFileParamFile = 8,
        TypeUISliderParamFile = 9,
        TypeVec3ParamFile = 10,
    };

    virtual ~FileNode() = default;
    virtual int GetType() const { return TypeFileNode; }
    virtual std::string Dump(int level) const;
};

using ParamMap = std::map<std::string, std::unique_ptr<FileNode>>;

class ShaderTreeFile;
using ChildMap = std::map<std::string, std::unique_ptr<ShaderTreeFile>>;

// A named set of parameter values for the network (template) it names.
class MaterialFile : public FileNode
{
public:
    int GetType() const override { return TypeMaterialFile; }
    std::string Dump(int level) const override;
    FileNode* GetParam(const std::string& name) const;

    std::string name;
    std::string templateName;
    ParamMap params;
};

// One shader instance of a network: its class, the children connected to its inputs, its values.
class ShaderTreeFile : public FileNode
{
public:
    int GetType() const override { return TypeShaderTreeFile; }
    // The first line is not indented: the caller writes what precedes it.
    std::string Dump(int level) const override;

    std::string className;
    ChildMap children;
    ParamMap params;
};

// A named tree of shader instances from which materials are made.
class NetworkFile : public FileNode
{
public:
    int GetType() const override { return TypeNetworkFile; }
    std::string Dump(int level) const override;

    std::string name;
    ShaderTreeFile root;
};

// One whole file: its header value (kept, not interpreted) and its blobs in file order.
class SingleFile : public FileNode
{
public:
    int GetType() const override { return TypeSingleFile; }
    std::string Dump(int level) const override;
    MaterialFile* FindMaterial(const std::string& name) const;
    NetworkFile* FindNetwork(const std::string& name) const;

    int header = 0;
    // Each a MaterialFile or a NetworkFile.
    std::vector<std::unique_ptr<FileNode>> blobs;
};

// A value that the caller's binding supplies at run time, under this binding name.
class BindingFile : public FileNode
{
public:
    BindingFile() = default;
    explicit BindingFile(std::string bindingName) : name(std::move(bindingName)) {}
    int GetType() const override { return TypeBindingFile; }
    std::string Dump(int level) const override;

    std::string name;
};

class FloatParamFile : public FileNode
{
public:
    FloatParamFile() = default;
    explicit FloatParamFile(float v) : value(v) {}
    int GetType() const override { return TypeFloatParamFile; }
    std::string Dump(int level) const override;

    float value = 0.0f;
};

// A text value; coordinate-channel names come this way.
class StringParamFile : public FileNode
{
public:
    StringParamFile() = default;
    explicit StringParamFile(std::string t) : text(std::move(t)) {}
    int GetType() const override { return TypeStringParamFile; }
    std::string Dump(int level) const override;

    std::string text;
};

// User-interface hints: they carry no value.
class UIFileParamFile : public FileNode
{
public:
    int GetType() const override { return TypeUIFileParamFile; }
    std::string Dump(int level) const override;
};

class UISliderParamFile : public FileNode
{
public:
    int GetType() const override { return TypeUISliderParamFile; }
    std::string Dump(int level) const override;
};

class Vec3ParamFile : public FileNode
{
public:
    Vec3ParamFile() = default;
    Vec3ParamFile(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}
    int GetType() const override { return TypeVec3ParamFile; }
    std::string Dump(int level) const override;

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

}
