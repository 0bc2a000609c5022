#pragma once

#include "material/FileNode.h"
#include "material/IMaterialTemplate.h"
#include "material/MaterialDesc.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Corvane::Material {

class MaterialLib;

// The material library's state. Descriptions are cached by material name and, apart from those,
// by (front, back) pair: the single name "a|b" and the pair (a, b) are different requests.
//
// Every description gets a root shader and template instances of its own, so the values a
// material writes into its shaders (its file values in SetMaterial) are never another material's.
// Materials of one network therefore compile one program each rather than sharing one.
class MaterialLibImpl
{
public:
    explicit MaterialLibImpl(MaterialLib* owner) : _owner(owner) {}
    MaterialLibImpl(const MaterialLibImpl&) = delete;
    MaterialLibImpl& operator=(const MaterialLibImpl&) = delete;
    // Files, then descriptions, then templates with their shaders, then the roots.
    ~MaterialLibImpl();

    bool Init(Effects::IMgrEffects* mgr);
    // The most a material library file read from a path may hold, far more than a real one.
    static constexpr size_t kMaxFileBytes = size_t(64) << 20;

    bool Load(const std::string& bytes, Result* result);
    // Reads a regular file of at most kMaxFileBytes; a FIFO, a device or a folder is refused
    // without being read.
    bool LoadPath(const std::string& path, Result* result);
    MaterialDesc* GetMaterial(const std::string& name, Result* result);
    MaterialDesc* GetMaterial(const std::string& front, const std::string& back, Result* result);
    std::string Dump() const;

    MaterialFile* FindMaterial(const std::string& name) const;
    NetworkFile* FindNetwork(const std::string& name) const;
    // The template of that network, made on first request; null when no loaded file has it.
    IMaterialTemplate* GetTemplate(const std::string& name);
    size_t GetTemplateCount() const { return _templates.size(); }
    size_t GetRootCount() const { return _single.size() + _pairs.size(); }

private:
    struct Entry
    {
        std::unique_ptr<MaterialDesc> desc;
        Effects::IShader* root = nullptr;
    };

    // The lookups with their report: `missing` takes the name as its one argument.
    MaterialFile* _FindMaterial(const std::string& name, const char* missing, Result* result) const;
    IMaterialTemplate* _GetTemplate(const MaterialFile& material, Result* result);
    bool _CreateSingle(const std::string& name, Entry& entry, Result* result);
    bool _CreatePair(const std::string& front, const std::string& back, Entry& entry, Result* result);

    MaterialLib* _owner;
    Effects::IMgrEffects* _mgr = nullptr;
    std::vector<std::unique_ptr<SingleFile>> _files;
    std::map<std::string, Entry> _single;
    std::map<std::pair<std::string, std::string>, Entry> _pairs;
    std::vector<std::unique_ptr<IMaterialTemplate>> _templates;
};

}
