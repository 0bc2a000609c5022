/*
 * Builds the engine objects of a world and hands them out behind interfaces, or returns null when
 * something they need is absent. The fog medium comes first, because lighting and materials take
 * its shader; a material also needs a current lighting and a key obtained from
 * GetMaterialRootShader. The host keeps plain pointers to the current lighting and the materials
 * without owning them, and both report back when destroyed. A fog switch on the current lighting
 * travels through the host to the tracked materials.
 */
#include "server/engine/host/HLWorldHost.h"

#include "core/Result.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "material/MaterialDesc.h"
#include "material/MaterialLib.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/MgrRender.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/host/HLCamera.h"
#include "server/engine/host/HLLighting.h"
#include "server/engine/host/HLMaterial.h"
#include "server/engine/host/HLMaterialInstance.h"

namespace {

// Deleting this object leaves its shader alive; DestroyFogMedium ends both, so a medium should go
// back through it.
class HLFogMedium : public IHLFogMedium
{
public:
    explicit HLFogMedium(Corvane::Effects::IShader* shader) : shader(shader) {}
    bool SetParameter(Corvane::Result* result, const std::string& name, const Corvane::Vector3f& value) override
    {
        return shader->SetParameter(result, name, value);
    }
    bool SetParameter(Corvane::Result* result, const std::string& name, float value) override
    {
        return shader->SetParameter(result, name, value);
    }

    Corvane::Effects::IShader* shader;
};

// A lighting that tells the host when it goes, so that no later material lights through it, and
// hands its fog switch on to the host's materials.
class OwnedLighting : public HLLighting
{
public:
    OwnedLighting(HLLighting** slot, HLWorldHost* host) : _slot(slot), _host(host) {}
    ~OwnedLighting() override
    {
        // A second lighting takes over the slot, so the later end of the first must not clear it.
        // The slot lies in the host, which therefore has to outlive its lightings.
        if (*_slot == this)
            *_slot = nullptr;
    }
    void SetFogEnabled(bool on) override
    {
        HLLighting::SetFogEnabled(on);
        // A lighting that has been replaced switches only itself; the materials follow the current
        // one.
        if (*_slot == this)
            _host->SetFogEnabled(on);
    }

private:
    HLLighting** _slot;
    HLWorldHost* _host;
};

// A material effect the host keeps track of while it lives, for the fog switch.
class OwnedMaterial : public HLMaterial
{
public:
    explicit OwnedMaterial(HLWorldHost* host) : _host(host) {}
    // Runs before HLMaterial's own destruction, so the host is told while the object is still
    // whole.
    ~OwnedMaterial() override { _host->ForgetMaterial(this); }

private:
    HLWorldHost* _host;
};

}

Corvane::IMgrConsole* HLWorldHost::GetConsole()
{
    return _runtime ? _runtime->GetMgrConsole() : nullptr;
}

Corvane::IBeamkitContext* HLWorldHost::GetBeamkitContext()
{
    return _runtime ? _runtime->GetBeamkitContext() : nullptr;
}

std::unique_ptr<IHLCamera> HLWorldHost::CreateCamera()
{
    auto camera = std::make_unique<HLCamera>();
    if (!_runtime || !camera->Init(_runtime))
        return nullptr;
    return camera;
}

IHLFogMedium* HLWorldHost::CreateFogMedium()
{
    Corvane::Effects::MgrEffects* effects = _runtime ? _runtime->GetMgrEffects() : nullptr;
    Corvane::Effects::IShader* shader = effects ? effects->CreateShader("MediumHomogeneous") : nullptr;
    return shader ? new HLFogMedium(shader) : nullptr;
}

void HLWorldHost::DestroyFogMedium(IHLFogMedium* medium)
{
    // The cast is unchecked: a medium passed here, to CreateLighting or to CreateMaterial must
    // come from CreateFogMedium.
    auto* fog = static_cast<HLFogMedium*>(medium);
    if (!fog)
        return;
    if (_runtime && _runtime->GetMgrEffects())
        _runtime->GetMgrEffects()->DestroyShader(fog->shader);
    delete fog;
}

std::unique_ptr<IHLLighting> HLWorldHost::CreateLighting(IHLFogMedium* fog)
{
    if (!_runtime || !fog)
        return nullptr;
    auto lighting = std::make_unique<OwnedLighting>(&_lighting, this);
    if (!lighting->Init(_runtime, static_cast<HLFogMedium*>(fog)->shader))
        return nullptr;
    // Registered only after Init succeeded, so a failed attempt leaves the previous lighting
    // current.
    _lighting = lighting.get();
    // A new lighting starts with its fog off.
    _fogOn = false;
    return lighting;
}

std::unique_ptr<IHLMaterialInstance> HLWorldHost::CreateMaterialInstance(const std::string&, const std::string&)
{
    // The name and texture arrive with the values the world sets next.
    if (!_runtime)
        return nullptr;
    // If _textures is null, the instance falls back to the process's texture manager.
    return std::make_unique<HLMaterialInstance>(_runtime, _textures);
}

const void* HLWorldHost::GetMaterialRootShader(const std::string& frontTemplate, const std::string& backTemplate)
{
    Corvane::Material::MaterialLib* library = _runtime ? _runtime->GetMaterialLib() : nullptr;
    if (!library)
        return nullptr;
    Corvane::Result result;
    Corvane::Material::MaterialDesc* desc = library->GetMaterial(frontTemplate, backTemplate, &result);
    if (!desc)
        return nullptr;
    const void* root = desc->GetRootShader();
    // A description without a root shader serves as its own key, so the caller still gets a
    // non-null value to pass to CreateMaterial.
    if (!root)
        root = desc;
    _descs[root] = desc;
    return root;
}

IHLMaterial* HLWorldHost::CreateMaterial(const void* rootShader, const std::string& name, IHLFogMedium* fog)
{
    // Only keys recorded by GetMaterialRootShader are found here; any other pointer yields null.
    auto it = _descs.find(rootShader);
    if (!_runtime || !_lighting || !fog || it == _descs.end())
        return nullptr;
    auto material = std::make_unique<OwnedMaterial>(this);
    // Tracked before the steps that can fail: each early return destroys the material, and its
    // destructor calls ForgetMaterial.
    _materials.insert(material.get());
    if (!it->second->SetMaterial(material->GetMaterialEffect(), name))
        return nullptr;
    if (!material->Init(_runtime, _lighting->GetLightManager(), it->second, static_cast<HLFogMedium*>(fog)->shader))
        return nullptr;
    // Its description may be shared with an earlier material: it takes the switch as it stands.
    if (!material->SetFogEnabled(_fogOn))
        return nullptr;
    // Ownership passes to the caller; the host keeps only the tracking pointer.
    return material.release();
}

void HLWorldHost::SetFogEnabled(bool on)
{
    // Remembered as well as applied, so a material created later starts in the same state.
    _fogOn = on;
    for (HLMaterial* material : _materials)
        material->SetFogEnabled(on);
}

bool HLWorldHost::GetFrameBufferSize(int& width, int& height)
{
    Corvane::Render::MgrRender* render = _runtime ? _runtime->GetMgrRender() : nullptr;
    Corvane::Render::IFrameBuffer* frameBuffer = render ? render->GetFrameBuffer() : nullptr;
    // On failure width and height keep the caller's values.
    if (!frameBuffer)
        return false;
    width = frameBuffer->GetWidth();
    height = frameBuffer->GetHeight();
    return true;
}

bool HLWorldHost::SetRenderResolution(int width, int height)
{
    Corvane::Render::MgrRender* render = _runtime ? _runtime->GetMgrRender() : nullptr;
    return render && render->SetRenderResolution(width, height);
}

void HLWorldHost::SetSubRenderDirty(int index)
{
    if (Corvane::Render::MgrRender* render = _runtime ? _runtime->GetMgrRender() : nullptr)
        render->SetSubRenderDirty(index, true);
}
