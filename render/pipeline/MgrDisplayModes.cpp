/*
 * Swaps the materials on the scene's primitive instances for a display material, and back, and
 * feeds the display shaders their settings. Init builds an integrator, a helper primitive, and a
 * shader and material per slot; the setters then change a settings copy under its own mutex. A
 * mode switch or NotifyShadersChanged carries that copy into the shaders, holding the render lock
 * if there is a session, and a switch also visits the instances. A setter alone therefore changes
 * nothing in the picture. Shutdown gives the instances their own materials back before it destroys
 * the display ones.
 */
#include "render/pipeline/MgrDisplayModes.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "core/WaitDeadline.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IShader.h"
#include "entities/DefaultPrimitive.h"
#include "entities/IEntityIterator.h"
#include "entities/IMaterial.h"
#include "entities/IPrimitiveInstance.h"
#include "entities/MaterialEffect.h"
#include "render/pipeline/IMgrRenderControl.h"
#include "render/sampling/IIntegratorInstance.h"
#include "render/sampling/IMgrIntegrators.h"

#include <new>

namespace Corvane::Render {

// Indexed by slot, in step with kShaderClasses: entry n names the material built on the shader of
// class n. Reordering one table means reordering the other, the slot constants and the display
// modes.
const char* const MgrDisplayModes::kMaterialNames[kNumDisplayMaterials] = {
    "DisplayMode_AO_Material",
    "DisplayMode_AO_Gooch_Material",
    "DisplayMode_Simple_Material",
    "DisplayMode_AO_FastIBL_Material",
};

const char* const MgrDisplayModes::kShaderClasses[kNumDisplayMaterials] = {
    "SurfaceDisplayMode_AO",
    "SurfaceDisplayMode_AO_Gooch",
    "SurfaceDisplayMode_SimpleLighting",
    "SurfaceDisplayMode_FastIBL",
};

namespace {

// The shaders take their colours as vector inputs, so r, g, b become x, y, z unchanged: (1, 0.5,
// 0) stays (1, 0.5, 0).
Vector3f AsVector(const Color3f& c)
{
    return Vector3f(c.r, c.g, c.b);
}

// Holds the session's render lock for one scope, whichever way the scope is left.
class ScopedRenderLock
{
public:
    // With no render manager, or one without a session, the pointer is kept as null and the scope
    // runs without a lock.
    explicit ScopedRenderLock(IMgrRenderControl* render)
        : _render(render && render->HasRenderSession() ? render : nullptr)
    {
        // Remembers whether the lock was really obtained, so that the destructor releases just
        // what this scope took.
        _held = _render && _render->AcquireRenderLock(kWaitWithoutLimit);
    }
    ~ScopedRenderLock()
    {
        if (_held)
            _render->ReleaseRenderLock();
    }
    // A copy would release the same acquisition a second time.
    ScopedRenderLock(const ScopedRenderLock&) = delete;
    ScopedRenderLock& operator=(const ScopedRenderLock&) = delete;

private:
    IMgrRenderControl* _render;
    bool _held = false;
};

// Puts one display material (null: none) on every partition of each instance it visits.
class AssignDisplayMaterial
{
public:
    // The material is borrowed, not owned; null makes the visit undo an earlier assignment.
    explicit AssignDisplayMaterial(Entities::IMaterial* material) : _material(material) {}

    bool Visit(Entities::IPrimitiveInstance* instance)
    {
        if (!instance)
            return true;
        // Each partition can have a material of its own, so the display material is set, and the
        // own one paused or resumed, partition by partition.
        const int partitions = instance->GetPartitionCount();
        for (int p = 0; p < partitions; ++p) {
            instance->AssignDisplayMaterial(_material, p);
            // The own material would otherwise keep recompiling for a picture nobody sees.
            if (Entities::IMaterial* own = instance->GetMaterial(p))
                own->SetStopUpdate(_material != nullptr);
        }
        // Once per instance: applying re-applies every partition.
        instance->ApplyMaterials();
        return true;
    }

private:
    Entities::IMaterial* _material;
};

}

MgrDisplayModes::MgrDisplayModes() = default;

// After an explicit Shutdown there is nothing left to destroy, but a render manager, if set, is
// still asked about its session, so it must outlive this object.
MgrDisplayModes::~MgrDisplayModes()
{
    Shutdown();
}

bool MgrDisplayModes::Init(IMgrConsole* pMgrConsole, IBeamkitContext* context, Effects::IMgrEffects* effects,
                           IMgrIntegrators* integrators,
                           Entities::IEntityIterator<Entities::IPrimitiveInstance>* instances)
{
    // Checked first because the failures below are reported through the console; without one, only
    // the assertion can speak.
    if (!pMgrConsole) {
        CORVANE_ASSERT(pMgrConsole != NULL, "IMgrConsole pointer is NULL in MgrDisplayModes::Init()");
        return false;
    }
    _console = pMgrConsole;
    if (!context) {
        _console->Error("MgrDisplayModes needs a valid IBeamkitContext\n");
        return false;
    }
    // Each pointer is stored as soon as it passes its check, so a failed Init keeps those accepted
    // before the failure.
    _context = context;
    if (!effects) {
        _console->Error("MgrDisplayModes needs a valid IMgrEffects\n");
        return false;
    }
    _effects = effects;
    if (!integrators) {
        _console->Error("MgrDisplayModes needs a valid IMgrIntegrators\n");
        return false;
    }
    _integrators = integrators;
    if (!instances) {
        _console->Error("MgrDisplayModes needs a valid PrimInstanceIterator\n");
        return false;
    }
    _instances = instances;
    // A user of the render manager may start the display modes while its session renders: the
    // shaders and the AO integrator's request made here are read in the render thread's effects
    // update, so they are made between passes.
    ScopedRenderLock hold(_render);
    if (!CreateMaterials()) {
        _console->Error("MgrDisplayModes failed to create display material\n");
        return false;
    }
    return true;
}

// Builds whatever is still missing and connects it. A failure returns at once and leaves the
// finished parts in their members, where a later Init picks them up or DestroyMaterials frees
// them.
bool MgrDisplayModes::CreateMaterials()
{
    if (!_aoIntegrator) {
        _aoIntegrator = _integrators->AcquireIntegrator(IMgrIntegrators::CosineLobe);
        if (!_aoIntegrator)
            return false;
        _aoIntegrator->SetName("VextraDispModeAO");
    }
    int rays = 0;
    {
        // Held just for the copy, so a setter on another thread does not wait while the integrator
        // is called.
        std::lock_guard<std::mutex> hold(_settingsLock);
        rays = _settings.aoMaxRays;
    }
    _integrators->RequestNumSamplesPerPass(_aoIntegrator, rays);
    // Recorded so that WriteShaderParameters asks again only when the ray count has changed since.
    _aoRequestedSamples = rays;

    // Made once: a second Init after a failure keeps what the first one made.
    if (!_accumulator) {
        _accumulator = new (std::nothrow) Entities::DefaultPrimitive();
        if (!_accumulator)
            return false;
        if (!_accumulator->Init(_context, _effects, "Display Mode Accumulator") ||
            !_accumulator->ApplyShader("SurfaceAccumulator")) {
            // The half-made primitive is removed and the member set back to null, so the next Init
            // tries again instead of using it.
            _accumulator->Shutdown();
            delete _accumulator;
            _accumulator = nullptr;
            return false;
        }
    }
    // The accumulator's medium input has no default, and one incomplete graph fails the whole
    // scene's compile: a clear medium (the class's defaults) completes it without changing what
    // the display rays see.
    Effects::IShader* accumulator = _accumulator->GetShader();
    // Done only if the shader has this input. A medium that cannot be created gives a warning and
    // does not fail Init.
    if (accumulator && accumulator->GetParameter("m_rMedium")) {
        if (!_accumulatorMedium)
            _accumulatorMedium = _effects->CreateShader("MediumHomogeneous", nullptr);
        if (_accumulatorMedium)
            accumulator->SetParameter(nullptr, "m_rMedium", _accumulatorMedium);
        else
            _console->Warning("MgrDisplayModes: no medium for the display-mode accumulator\n");
    }

    for (int slot = 0; slot < kNumDisplayMaterials; ++slot) {
        // Shader and material are tested separately: if the material failed last time, the next
        // Init reuses the shader already made for the slot.
        if (!_shaders[slot]) {
            _shaders[slot] = _effects->CreateShader(kShaderClasses[slot], nullptr);
            if (!_shaders[slot])
                return false;
        }
        if (!_materials[slot]) {
            auto* material = new (std::nothrow) Entities::MaterialEffect();
            if (!material)
                return false;
            if (!material->Init(_effects, _shaders[slot], kMaterialNames[slot])) {
                material->Shutdown();
                delete material;
                return false;
            }
            // Stored only after its Init succeeded, so a non-null entry is a usable material;
            // SwitchDisplayMode relies on this to refuse a mode.
            _materials[slot] = material;
        }
        // The runtime keeps its own copy of both; a failed set only shows in the picture.
        _shaders[slot]->SetParameter(nullptr, "m_hAccumulator", _accumulator->GetIBKPrimitive());
        // The simple lighting shader is left out: it gets no ambient occlusion integrator here and
        // no ray count in WriteShaderParameters.
        if (slot != kSimpleLighting)
            _shaders[slot]->SetParameter(nullptr, "m_rAOIntegrator", _aoIntegrator->GetIntegratorShader());
    }
    // Brings the new shaders up to the current settings, including values set before Init. The
    // result is not checked, so a refused value does not fail Init.
    WriteShaderParameters();
    return true;
}

void MgrDisplayModes::Shutdown()
{
    // Instances must not keep a display material that is about to go, nor keep their own
    // materials from updating.
    // The shaders and the integrator go between passes, as they came.
    ScopedRenderLock hold(_render);
    // In realistic mode no instance carries a display material, so the visit is skipped. Otherwise
    // the switch takes the render lock again on this thread, which therefore has to allow nesting.
    if (_mode != DisplayModeRealistic && _instances)
        SwitchDisplayMode(DisplayModeRealistic, false);
    DestroyMaterials();
}

// Frees each part that exists and nulls its pointer, so it can run after a partial Init or a
// second time. Instances must have been switched back before, as Shutdown does.
void MgrDisplayModes::DestroyMaterials()
{
    for (int slot = 0; slot < kNumDisplayMaterials; ++slot) {
        // The material goes before the shader it was initialised with, so it never refers to a
        // destroyed one.
        if (_materials[slot]) {
            _materials[slot]->Shutdown();
            delete _materials[slot];
            _materials[slot] = nullptr;
        }
        if (_shaders[slot]) {
            if (_effects)
                _effects->DestroyShader(_shaders[slot]);
            _shaders[slot] = nullptr;
        }
    }
    if (_aoIntegrator) {
        if (_integrators)
            _integrators->ReleaseIntegrator(_aoIntegrator);
        _aoIntegrator = nullptr;
        _aoRequestedSamples = 0;
    }
    // Removed after the display shaders, which were given its primitive, and before the medium
    // that its own shader uses.
    if (_accumulator) {
        _accumulator->Shutdown();
        delete _accumulator;
        _accumulator = nullptr;
    }
    if (_accumulatorMedium) {
        if (_effects)
            _effects->DestroyShader(_accumulatorMedium);
        _accumulatorMedium = nullptr;
    }
}

// Copies the settings into the shaders and returns false if a shader is missing or refuses a
// value. Callers that may run during a session hold the render lock around it.
bool MgrDisplayModes::WriteShaderParameters()
{
    Settings v;
    {
        std::lock_guard<std::mutex> hold(_settingsLock);
        // A whole copy gives the shaders one consistent set of values, and the settings mutex is
        // not held during the calls below.
        v = _settings;
    }
    // The integrator draws as many samples per pass as the shaders trace rays.
    if (_aoIntegrator && _integrators && _aoRequestedSamples != v.aoMaxRays) {
        // With 8 rays requested and the setting now 16, the integrator is asked for 16; a further
        // write with 16 skips the call.
        _integrators->RequestNumSamplesPerPass(_aoIntegrator, v.aoMaxRays);
        _aoRequestedSamples = v.aoMaxRays;
    }

    Effects::IShader* ao = _shaders[kAO];
    Effects::IShader* gooch = _shaders[kAOGooch];
    Effects::IShader* simple = _shaders[kSimpleLighting];
    Effects::IShader* ibl = _shaders[kFastIBL];
    // All four shaders must exist before any value is written, so a call ahead of a complete Init
    // changes no shader.
    if (!ao || !gooch || !simple || !ibl)
        return false;
    // The chain stops at the first refused value; the inputs after it then keep what they had. The
    // ray count and radius limits go to three shaders, while simple lighting has its own limit and
    // radius.
    bool ok = ao->SetParameter(nullptr, "m_iMaxAORays", v.aoMaxRays) &&
              ao->SetParameter(nullptr, "m_bLimitRadius", v.aoLimitRadius) &&
              ao->SetParameter(nullptr, "m_fRadius", v.aoMaxRadius) &&
              ao->SetParameter(nullptr, "m_bShowReversedNormals", v.aoShowReversedNormals) &&
              gooch->SetParameter(nullptr, "m_iMaxAORays", v.aoMaxRays) &&
              gooch->SetParameter(nullptr, "m_bLimitRadius", v.aoLimitRadius) &&
              gooch->SetParameter(nullptr, "m_fRadius", v.aoMaxRadius) &&
              gooch->SetParameter(nullptr, "m_vColor1", AsVector(v.aoColor1)) &&
              gooch->SetParameter(nullptr, "m_vColor2", AsVector(v.aoColor2)) &&
              gooch->SetParameter(nullptr, "m_vAlignment", v.aoAlignment) &&
              simple->SetParameter(nullptr, "m_vLightDirection", v.slLightDirection) &&
              simple->SetParameter(nullptr, "m_vLightColor", AsVector(v.slLightColor)) &&
              simple->SetParameter(nullptr, "m_vAmbientLight", AsVector(v.slAmbientColor)) &&
              simple->SetParameter(nullptr, "m_bShadowOn", v.slShadowOn) &&
              simple->SetParameter(nullptr, "m_fShadowIntens", v.slShadowIntens) &&
              simple->SetParameter(nullptr, "m_bLimitRadius", v.slLimitRadius) &&
              simple->SetParameter(nullptr, "m_fRadius", v.slRadius) &&
              simple->SetParameter(nullptr, "m_vDiffuseColor", AsVector(v.slDiffuseColor)) &&
              simple->SetParameter(nullptr, "m_bSpecularOn", v.slSpecularOn) &&
              simple->SetParameter(nullptr, "m_fSpecularGloss", v.slSpecularGloss) &&
              simple->SetParameter(nullptr, "m_bReflectOn", v.slReflectOn) &&
              simple->SetParameter(nullptr, "m_vReflectFilterColor", AsVector(v.slReflectFilterColor)) &&
              ibl->SetParameter(nullptr, "m_iMaxAORays", v.aoMaxRays) &&
              ibl->SetParameter(nullptr, "m_bLimitRadius", v.aoLimitRadius) &&
              ibl->SetParameter(nullptr, "m_fRadius", v.aoMaxRadius);
    // Without a texture the bitmap input is left untouched, and that does not count as a failure.
    if (ok && v.iblTexture)
        ok = ibl->SetParameter(nullptr, "m_sBitmap", v.iblTexture->GetBKTexture());
    return ok;
}

// Asking for the current mode succeeds without writing settings or restarting; changed settings
// need NotifyShadersChanged.
bool MgrDisplayModes::SetDisplayMode(DisplayMode mode, bool restart)
{
    if (mode == _mode.load())
        return true;
    return SwitchDisplayMode(mode, restart);
}

// Applies the mode even if it is already current, which NotifySceneChanged depends on. A refused
// mode leaves the instances and the stored mode as they were, though the settings have been
// written by then.
bool MgrDisplayModes::SwitchDisplayMode(DisplayMode mode, bool restart)
{
    {
        ScopedRenderLock hold(_render);
        // Under the render lock: the render thread reads these inputs in its effects update.
        WriteShaderParameters();
        // Stays null for the realistic mode, which tells the visitor to take display materials
        // off.
        Entities::IMaterial* material = nullptr;
        switch (mode) {
        case DisplayModeRealistic:
            break;
        case DisplayModeAO:
        case DisplayModeAOGooch:
        case DisplayModeSimpleLighting:
        case DisplayModeFastIBL:
            // Modes map to slots by their distance from DisplayModeAO, which itself gives slot 0,
            // so the display modes must be consecutive and in slot order.
            material = _materials[mode - DisplayModeAO];
            break;
        default:
            return false;
        }
        // A mode whose material could not be made is refused, not shown as the realistic picture.
        if (mode != DisplayModeRealistic && !material)
            return false;
        if (_instances) {
            // The delegate only points to this local object, so it is valid for the duration of
            // this visit and must not be stored.
            AssignDisplayMaterial assign(material);
            fastdelegate::FastDelegate1<Entities::IPrimitiveInstance*, bool> visitor(&assign,
                                                                                     &AssignDisplayMaterial::Visit);
            _instances->Visit(visitor);
        }
        // Set after the visit and still inside the lock, so the stored mode changes only once the
        // instances have been handled.
        _mode = mode;
    }
    // Requested after the scope above has given up its hold on the render lock.
    if (restart)
        Restart();
    return true;
}

void MgrDisplayModes::Restart()
{
    if (_render)
        _render->RequireRestart(true);
}

// Assigns the current mode's material again across the scene, so instances added since the last
// switch get it too.
void MgrDisplayModes::NotifySceneChanged(bool restart)
{
    SwitchDisplayMode(_mode.load(), restart);
}

// Makes stored settings take effect without visiting the instances or changing the mode.
void MgrDisplayModes::NotifyShadersChanged(bool restart)
{
    {
        ScopedRenderLock hold(_render);
        WriteShaderParameters();
    }
    if (restart)
        Restart();
}

// Goes straight to the shaders and is not kept in the settings. Empty slots are skipped, so call
// it after Init; if one shader refuses, those before it already have the new value.
bool MgrDisplayModes::SetTransparencyAccumulatorShader(Effects::IShader* shader)
{
    ScopedRenderLock hold(_render);
    for (Effects::IShader* display : _shaders) {
        if (display && !display->SetParameter(nullptr, "m_rTransparencyAccumulator", shader))
            return false;
    }
    return true;
}

// Null for the realistic mode, for values out of range and for slots not yet built. The material
// stays owned here and is gone after Shutdown.
Entities::MaterialEffect* MgrDisplayModes::GetDisplayMaterial(DisplayMode mode) const
{
    return mode >= DisplayModeAO && mode <= DisplayModeFastIBL ? _materials[mode - DisplayModeAO] : nullptr;
}

Effects::IShader* MgrDisplayModes::GetDisplayShader(DisplayMode mode) const
{
    return mode >= DisplayModeAO && mode <= DisplayModeFastIBL ? _shaders[mode - DisplayModeAO] : nullptr;
}

// Runs the change under the settings mutex, which is not recursive, so the change must not call
// another setter. It accepts every value unchecked and returns true.
template <typename Change>
bool MgrDisplayModes::Store(Change change)
{
    std::lock_guard<std::mutex> hold(_settingsLock);
    change(_settings);
    return true;
}

// Sets both the rays of the three ambient occlusion shaders and the samples the integrator draws
// per pass, which keeps the two equal.
bool MgrDisplayModes::SetAOMaxRays(int rays)
{
    return Store([&](Settings& s) { s.aoMaxRays = rays; });
}

bool MgrDisplayModes::SetAOLimitRadius(bool limit)
{
    return Store([&](Settings& s) { s.aoLimitRadius = limit; });
}

bool MgrDisplayModes::SetAOMaxRadius(float radius)
{
    return Store([&](Settings& s) { s.aoMaxRadius = radius; });
}

// Reaches the plain AO shader only; the Gooch and IBL ones are not given this input.
bool MgrDisplayModes::SetAOShowReversedNormals(bool show)
{
    return Store([&](Settings& s) { s.aoShowReversedNormals = show; });
}

// All three change under one lock, so the shaders never receive a new colour with an old
// alignment.
bool MgrDisplayModes::SetAOColors(Color3f color1, Color3f color2, Vector3f alignment)
{
    return Store([&](Settings& s) {
        s.aoColor1 = color1;
        s.aoColor2 = color2;
        s.aoAlignment = alignment;
    });
}

// Keeps the bare pointer, which is used again at each settings write, so the texture must stay
// alive until another value replaces it.
bool MgrDisplayModes::SetIBLTexture(IBKTexImage2D* texture)
{
    return Store([&](Settings& s) { s.iblTexture = texture; });
}

// Passed on as given; the length is not normalised here.
bool MgrDisplayModes::SetSLLightDirection(Vector3f direction)
{
    return Store([&](Settings& s) { s.slLightDirection = direction; });
}

bool MgrDisplayModes::SetSLLightColor(Color3f color)
{
    return Store([&](Settings& s) { s.slLightColor = color; });
}

bool MgrDisplayModes::SetSLAmbientColor(Color3f color)
{
    return Store([&](Settings& s) { s.slAmbientColor = color; });
}

bool MgrDisplayModes::SetSLShadowOn(bool on)
{
    return Store([&](Settings& s) { s.slShadowOn = on; });
}

bool MgrDisplayModes::SetSLShadowIntens(float intensity)
{
    return Store([&](Settings& s) { s.slShadowIntens = intensity; });
}

// Separate from SetAOLimitRadius: both feed an input of the same name, but on different shaders.
bool MgrDisplayModes::SetSLLimitRadius(bool limit)
{
    return Store([&](Settings& s) { s.slLimitRadius = limit; });
}

bool MgrDisplayModes::SetSLRadius(float radius)
{
    return Store([&](Settings& s) { s.slRadius = radius; });
}

bool MgrDisplayModes::SetSLDiffuseColor(Color3f color)
{
    return Store([&](Settings& s) { s.slDiffuseColor = color; });
}

bool MgrDisplayModes::SetSLSpecularOn(bool on)
{
    return Store([&](Settings& s) { s.slSpecularOn = on; });
}

bool MgrDisplayModes::SetSLSpecularGloss(float gloss)
{
    return Store([&](Settings& s) { s.slSpecularGloss = gloss; });
}

bool MgrDisplayModes::SetSLReflectOn(bool on)
{
    return Store([&](Settings& s) { s.slReflectOn = on; });
}

bool MgrDisplayModes::SetSLReflectFilterColor(Color3f color)
{
    return Store([&](Settings& s) { s.slReflectFilterColor = color; });
}

}
