/*
 * Declares the public face of the material library, an IMaterialLib that passes its calls to one
 * owned MaterialLibImpl.
 */
#pragma once

#include "core/Uncopyable.h"
#include "material/IMaterialLib.h"

namespace Corvane::Material {

class MaterialLibImpl;

class MaterialLib : public IMaterialLib, private Uncopyable
{
public:
    MaterialLib();
    ~MaterialLib() override;

    bool Init(Effects::IMgrEffects* mgr) override;
    bool LoadLibraryW(const char* data, int size, Result* result) override;
    bool LoadLibraryW(const IAsset& asset, Result* result) override;
    bool LoadLibraryW(const std::string& path, Result* result) override;
    MaterialDesc* GetMaterial(const std::string& front, const std::string& back, Result* result) override;
    MaterialDesc* GetMaterial(const std::string& name, Result* result) override;
    std::string Dump() const override;

    /* Ownership stays here, so the pointer is valid only as long as this object. */
    MaterialLibImpl* GetImplementation() const { return _impl; }

private:
    /* Set once in the constructor and deleted in the destructor; a copy would delete it twice,
       hence Uncopyable. */
    MaterialLibImpl* _impl;
};

}
