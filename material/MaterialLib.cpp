/*
 * Forwards each library call to the MaterialLibImpl it owns and checks raw input on the way. The
 * loaders for bytes and for an asset copy the data into a string for Load, while the path loader
 * leaves the reading to LoadPath. Init has to come before GetMaterial, which fails as long as no
 * manager is set.
 */
#include "material/MaterialLib.h"

#include "core/IAsset.h"
#include "core/Result.h"
#include "material/MaterialLibImpl.h"

namespace Corvane::Material {

// The implementation only stores this pointer during construction.
MaterialLib::MaterialLib() : _impl(new MaterialLibImpl(this)) {}

MaterialLib::~MaterialLib()
{
    delete _impl;
}

bool MaterialLib::Init(Effects::IMgrEffects* mgr)
{
    return _impl->Init(mgr);
}

bool MaterialLib::LoadLibraryW(const char* data, int size, Result* result)
{
    // Null data is accepted only with size 0, and that loads as an empty string.
    if (size < 0 || (!data && size > 0))
    {
        if (result)
            result->Add("Invalid material library data (%d bytes)", size);
        return false;
    }
    return _impl->Load(size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string(), result);
}

bool MaterialLib::LoadLibraryW(const IAsset& asset, Result* result)
{
    IAssetData* data = const_cast<IAsset&>(asset).GetAssetData();
    if (!data || (!data->GetData() && data->GetSize() > 0))
    {
        if (result)
            result->Add("Material library asset holds no data");
        return false;
    }
    return _impl->Load(std::string(data->GetData(), data->GetSize()), result);
}

bool MaterialLib::LoadLibraryW(const std::string& path, Result* result)
{
    return _impl->LoadPath(path, result);
}

MaterialDesc* MaterialLib::GetMaterial(const std::string& front, const std::string& back, Result* result)
{
    return _impl->GetMaterial(front, back, result);
}

MaterialDesc* MaterialLib::GetMaterial(const std::string& name, Result* result)
{
    return _impl->GetMaterial(name, result);
}

std::string MaterialLib::Dump() const
{
    return _impl->Dump();
}

}
