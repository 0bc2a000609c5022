#pragma once

// The server's host-world parts over the SDK: the host camera, the lighting with the fog medium,
// the host's material instances, the material effects of the material library's descriptions and
// the render manager's frame size and sub-renders.

#include "server/engine/world/IHLWorldParts.h"

#include <map>
#include <set>

class MgrCorvane;
class HLLighting;
class HLMaterial;

namespace Corvane::Material {
class MaterialDesc;
}
namespace Corvane::Image {
class IMgrTextures;
}

// It outlives the lighting and the materials it makes (they tell it when they go).
class HLWorldHost : public IHLWorldHost
{
public:
    // The material instances read their textures through `textures`, by default the process's
    // texture manager.
    explicit HLWorldHost(MgrCorvane* runtime, Corvane::Image::IMgrTextures* textures = nullptr)
        : _runtime(runtime), _textures(textures)
    {
    }

    Corvane::IMgrConsole* GetConsole() override;
    Corvane::IBeamkitContext* GetBeamkitContext() override;
    std::unique_ptr<IHLCamera> CreateCamera() override;
    IHLFogMedium* CreateFogMedium() override;
    void DestroyFogMedium(IHLFogMedium* medium) override;
    std::unique_ptr<IHLLighting> CreateLighting(IHLFogMedium* fog) override;
    std::unique_ptr<IHLMaterialInstance> CreateMaterialInstance(const std::string& name,
                                                                const std::string& texturePath) override;
    const void* GetMaterialRootShader(const std::string& frontTemplate, const std::string& backTemplate) override;
    IHLMaterial* CreateMaterial(const void* rootShader, const std::string& name, IHLFogMedium* fog) override;
    bool GetFrameBufferSize(int& width, int& height) override;
    bool SetRenderResolution(int width, int height) override;
    void SetSubRenderDirty(int index) override;

    // The fog switch of the lighting made last, passed on to every material effect (their
    // surfaces fog the way from the eye), and to those made later.
    void SetFogEnabled(bool on);
    void ForgetMaterial(HLMaterial* material) { _materials.erase(material); }

private:
    MgrCorvane* _runtime;
    Corvane::Image::IMgrTextures* _textures;
    // The materials light through the lighting made last (the world makes one per session).
    HLLighting* _lighting = nullptr;
    std::map<const void*, Corvane::Material::MaterialDesc*> _descs;
    std::set<HLMaterial*> _materials;
    bool _fogOn = false;
};
