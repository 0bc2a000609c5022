#pragma once

#include "render/pipeline/IMgrDisplayModes.h"

#include <array>
#include <atomic>
#include <mutex>

namespace Corvane::Entities {
class DefaultPrimitive;
class MaterialEffect;
}

namespace Corvane::Render {

class IIntegratorInstance;
class IMgrRenderControl;

// The interactive display modes. Each mode other than 0 has one display material over one shader
// class of the effect libraries; a switch puts that material on every partition of every primitive
// instance (and tells each partition's own material to stop updating meanwhile), under the
// session's render lock so that it never overlaps a pass. The settings reach the display shaders as
// named inputs at every parameter write; the ambient-occlusion ray count also sets how many
// samples per pass the AO integrator asks for.
//
// Callers come from any thread (the display's context menu on the window's thread, a host's
// settings on its own) while the render thread reads the display shaders' inputs and the AO
// integrator's request in its effects update before each pass. So every write into the shaders or
// the integrator manager happens under the render lock as well, from a copy of the settings taken
// under the settings lock, which the setters store under; Init and Shutdown, which make and destroy
// the shaders and the integrator while a session may render, hold it too.
//
// Shutdown first gives every instance its own material back, so that no instance is left holding a
// display material that is about to be destroyed.
class MgrDisplayModes : public IMgrDisplayModes
{
public:
    MgrDisplayModes();
    ~MgrDisplayModes() override;
    MgrDisplayModes(const MgrDisplayModes&) = delete;
    MgrDisplayModes& operator=(const MgrDisplayModes&) = delete;

    // The render manager (MgrRender), told before Init.
    void SetMgrRender(IMgrRenderControl* render) { _render = render; }

    bool Init(IMgrConsole* pMgrConsole, IBeamkitContext* context, Effects::IMgrEffects* effects,
              IMgrIntegrators* integrators,
              Entities::IEntityIterator<Entities::IPrimitiveInstance>* instances) override;
    void Shutdown() override;
    bool SetDisplayMode(DisplayMode mode, bool restart) override;
    DisplayMode GetDisplayMode() override { return _mode.load(); }
    void NotifySceneChanged(bool restart) override;
    void NotifyShadersChanged(bool restart) override;
    bool SetTransparencyAccumulatorShader(Effects::IShader* shader) override;
    bool SetAOMaxRays(int rays) override;
    bool SetAOLimitRadius(bool limit) override;
    bool SetAOMaxRadius(float radius) override;
    bool SetAOShowReversedNormals(bool show) override;
    bool SetAOColors(Color3f color1, Color3f color2, Vector3f alignment) override;
    bool SetIBLTexture(IBKTexImage2D* texture) override;
    bool SetSLLightDirection(Vector3f direction) override;
    bool SetSLLightColor(Color3f color) override;
    bool SetSLAmbientColor(Color3f color) override;
    bool SetSLShadowOn(bool on) override;
    bool SetSLShadowIntens(float intensity) override;
    bool SetSLLimitRadius(bool limit) override;
    bool SetSLRadius(float radius) override;
    bool SetSLDiffuseColor(Color3f color) override;
    bool SetSLSpecularOn(bool on) override;
    bool SetSLSpecularGloss(float gloss) override;
    bool SetSLReflectOn(bool on) override;
    bool SetSLReflectFilterColor(Color3f color) override;

    // The display material of a mode (1 to 4), null for 0 or before Init.
    Entities::MaterialEffect* GetDisplayMaterial(DisplayMode mode) const;
    Effects::IShader* GetDisplayShader(DisplayMode mode) const;

    static constexpr int kNumDisplayMaterials = 4;
    // Per display material, in the order AO, AO Gooch, simple lighting, fast IBL.
    static const char* const kMaterialNames[kNumDisplayMaterials];
    static const char* const kShaderClasses[kNumDisplayMaterials];

private:
    enum Slot
    {
        kAO = 0,
        kAOGooch = 1,
        kSimpleLighting = 2,
        kFastIBL = 3,
    };

    // What the setters store and the parameter writes read.
    struct Settings
    {
        int aoMaxRays = 4;
        bool aoLimitRadius = false;
        float aoMaxRadius = 10.0f;
        bool aoShowReversedNormals = false;
        Color3f aoColor1{1.0f, 1.0f, 0.2f};
        Color3f aoColor2{0.0f, 0.0f, 0.6f};
        Vector3f aoAlignment{1.0f, 0.0f, 0.0f};
        IBKTexImage2D* iblTexture = nullptr;
        Vector3f slLightDirection{1.0f, 2.0f, 1.0f};
        Color3f slLightColor{1.0f, 0.95f, 0.9f};
        Color3f slAmbientColor{0.1f, 0.1f, 0.2f};
        bool slShadowOn = true;
        float slShadowIntens = 0.6f;
        bool slLimitRadius = false;
        float slRadius = 1.0f;
        Color3f slDiffuseColor{0.8f, 0.8f, 0.8f};
        bool slSpecularOn = true;
        float slSpecularGloss = 0.6f;
        bool slReflectOn = true;
        Color3f slReflectFilterColor{0.05f, 0.05f, 0.05f};
    };

    bool CreateMaterials();
    void DestroyMaterials();
    // The chain of named inputs; stops at the first that fails. The caller holds the render lock
    // (when there is a session).
    bool WriteShaderParameters();
    // Stores one setting; always true, as the setters answer.
    template <typename Change>
    bool Store(Change change);
    bool SwitchDisplayMode(DisplayMode mode, bool restart);
    void Restart();

    // Read by any thread (the context menu shows it); changed under the render lock.
    std::atomic<DisplayMode> _mode{DisplayModeRealistic};
    IMgrRenderControl* _render = nullptr;
    IBeamkitContext* _context = nullptr;
    IMgrConsole* _console = nullptr;
    Effects::IMgrEffects* _effects = nullptr;
    IMgrIntegrators* _integrators = nullptr;
    Entities::IEntityIterator<Entities::IPrimitiveInstance>* _instances = nullptr;
    IIntegratorInstance* _aoIntegrator = nullptr;
    // The samples per pass last asked of the AO integrator.
    int _aoRequestedSamples = 0;
    Entities::DefaultPrimitive* _accumulator = nullptr;
    Effects::IShader* _accumulatorMedium = nullptr;
    std::array<Entities::MaterialEffect*, kNumDisplayMaterials> _materials{};
    std::array<Effects::IShader*, kNumDisplayMaterials> _shaders{};

    std::mutex _settingsLock;
    Settings _settings;
};

}
