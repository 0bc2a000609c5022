#pragma once

#include <string>

namespace Corvane {
class IAsset;
class Result;
}

namespace Corvane::Effects {
class IMgrEffects;
}

namespace Corvane::Material {

class MaterialDesc;

// The material service: loads material library files and builds a ready description for a
// material name, or for a front and back pair, from the networks the files hold. Every Result may
// be null (the reasons are then dropped).
class IMaterialLib
{
public:
    virtual bool Init(Effects::IMgrEffects* mgr) = 0;
    // From a memory block of `size` bytes, a loaded asset, or a file at a UTF-8 path.
    virtual bool LoadLibraryW(const char* data, int size, Result* result) = 0;
    virtual bool LoadLibraryW(const IAsset& asset, Result* result) = 0;
    virtual bool LoadLibraryW(const std::string& path, Result* result) = 0;
    // Null on failure; descriptions live as long as the library.
    virtual MaterialDesc* GetMaterial(const std::string& front, const std::string& back, Result* result) = 0;
    virtual MaterialDesc* GetMaterial(const std::string& name, Result* result) = 0;
    virtual ~IMaterialLib() = default;
    // The text form of every loaded file in load order.
    virtual std::string Dump() const = 0;
};

}
