/*
 * Builds the environment that rays meet outside the scene's objects and switches its fog and
 * shadow settings afterwards. Init chains the parts: the sky's light goes into the light manager,
 * the light manager and an integrator go into the environment shader, and that shader is applied
 * to a primitive handed to the renderer. A second primitive gathers the ground-plane shadows and
 * is passed back to the environment shader. The Apply methods only set parameters on what Init
 * built, and report failure when the environment or the sky's accumulator is absent.
 */
#include "server/engine/host/HLLighting.h"

#include "core/Result.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/DefaultPrimitive.h"
#include "render/pipeline/MgrRender.h"
#include "render/sampling/IIntegratorInstance.h"
#include "render/sampling/MgrIntegrators.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/host/HLHostReport.h"
#include "server/engine/host/HLPhysicalSky.h"

#include <limits>

using Corvane::Result;

namespace {
constexpr const char* kModule = "HLLighting";
}

// Defined here, where HLPhysicalSky is a complete type, because the header only declares it and
// the unique_ptr member needs its destructor.
HLLighting::HLLighting() = default;

// Also cleans up after an Init that stopped halfway, so each part may still be null.
HLLighting::~HLLighting()
{
    Corvane::Render::MgrRender* render = _runtime ? _runtime->GetMgrRender() : nullptr;
    if (_integrator && render && render->GetMgrIntegrators())
        render->GetMgrIntegrators()->ReleaseIntegrator(_integrator);
    // The environment shader, owned by its primitive, refers to the light manager and the ground
    // plane: it goes first.
    delete _skyAccumulator;
    // Goes after the sky accumulator, whose environment shader holds this primitive as its
    // m_hAccumulator.
    delete _groundPlane;
    if (_lightManager && _runtime && _runtime->GetMgrEffects())
        _runtime->GetMgrEffects()->DestroyShader(_lightManager);
    // The sky goes last because the light manager's array refers to its light instance.
    _sky.reset();
}

// Null until Init has created the sky.
IHLPhysicalSky* HLLighting::GetPhysicalSky()
{
    return _sky.get();
}

// Returns false in every case, so that a caller can report and leave in one statement.
bool HLLighting::Fail(int line, const Result* result) const
{
    HLHostError(_runtime, kModule, line, result);
    return false;
}

// Stops at the first failure and leaves what is already stored in members to the destructor; only
// shaders not yet taken by a primitive are destroyed on the spot.
bool HLLighting::Init(MgrCorvane* runtime, Corvane::Effects::IShader* fogMedium)
{
    if (!runtime)
        return Fail(__LINE__);
    _runtime = runtime;
    Corvane::Effects::MgrEffects* effects = runtime->GetMgrEffects();
    Corvane::Render::MgrRender* render = runtime->GetMgrRender();
    if (!effects || !render || !render->GetMgrIntegrators())
        return Fail(__LINE__);

    _sky = std::make_unique<HLPhysicalSky>();
    if (!_sky->Init(runtime, fogMedium))
        return Fail(__LINE__);

    Result result;
    _lightManager = effects->CreateShader("LightManager", &result);
    if (!_lightManager)
        return Fail(__LINE__, &result);
    // The array holds a single light, the sky at index 0, and m_iLightInstance below is set to
    // that same index.
    Corvane::Effects::IParameter* lights = _lightManager->GetParameter("m_aLightInstances");
    if (!lights || !lights->SetLength(1) || !lights->Set(_sky->GetLightInstance(), 0))
        return Fail(__LINE__);

    Corvane::Effects::IShader* environment = effects->CreateShader("HexloftEnvironmentMapped", &result);
    if (!environment)
        return Fail(__LINE__, &result);
    // Owned by the sky accumulator once applied; until then destroyed here on failure.
    auto dropEnvironment = [&] {
        effects->DestroyShader(environment);
        return Fail(__LINE__, &result);
    };
    if (!environment->SetParameter(&result, "m_rLightManager", _lightManager) ||
        !environment->SetParameter(&result, "m_iLightInstance", 0) ||
        !environment->SetParameter(&result, "m_rMedium", fogMedium))
        return dropEnvironment();
    _integrator = render->GetMgrIntegrators()->AcquireIntegrator(Corvane::Render::IMgrIntegrators::Linear);
    if (!_integrator || !environment->SetParameter(&result, "m_rIntegratorLinear", _integrator->GetIntegratorShader()))
        return dropEnvironment();

    _skyAccumulator = new Corvane::Entities::DefaultPrimitive();
    if (!_skyAccumulator->Init(render->GetBeamkitContext(), effects, "Sky Accumulator") ||
        !_skyAccumulator->ApplyShader(environment))
        return dropEnvironment();
    // The primitive owns the shader from here on and this pointer only borrows it, so later
    // failures return without destroying it.
    _environmentShader = environment;
    // Without a render session there is no view to take it; the session start sets it.
    if (render->HasRenderSession() && !render->SetEnvironment(_skyAccumulator))
        return Fail(__LINE__);

    _groundPlane = new Corvane::Entities::DefaultPrimitive();
    if (!_groundPlane->Init(render->GetBeamkitContext(), effects, "Ground Plane Shadow Accumulator"))
        return Fail(__LINE__);
    Corvane::Effects::IShader* ground = effects->CreateShader("HLGroundPlaneShadowAccumulator", &result);
    if (!ground)
        return Fail(__LINE__, &result);
    if (!_groundPlane->ApplyShader(ground)) {
        // The primitive did not take the shader, so nothing else would destroy it.
        effects->DestroyShader(ground);
        return Fail(__LINE__);
    }
    _groundPlaneShader = ground;
    if (!_environmentShader->SetParameter(&result, "m_hAccumulator",
                                          static_cast<const Corvane::IBKPrimitive*>(_groundPlane->GetIBKPrimitive())))
        return Fail(__LINE__, &result);
    return true;
}

// The environment is switched first; if it refuses, the sky's medium keeps its former state.
bool HLLighting::ApplyFog(bool on)
{
    Result result;
    if (!_environmentShader || !_environmentShader->SetParameter(&result, "m_iDoMedium", on ? 1 : 0))
        return Fail(__LINE__, &result);
    if (_sky)
        _sky->SetMedium(on);
    return true;
}

bool HLLighting::ApplyNonOccluders(bool nonOccluders)
{
    Corvane::Effects::IShader* accumulator = _sky ? _sky->GetAccumulatorShader() : nullptr;
    Result result;
    if (!accumulator || !accumulator->SetParameter(&result, "m_bNonOccluders", nonOccluders))
        return Fail(__LINE__, &result);
    return true;
}

bool HLLighting::ApplyGroundPlaneShadow(bool on, float groundZ)
{
    Result result;
    if (!_environmentShader || !_environmentShader->SetParameter(&result, "m_bDoGroundPlaneShadow", on) ||
        !_environmentShader->SetParameter(&result, "m_fGroundPlaneZ", groundZ))
        return Fail(__LINE__, &result);
    // The runtime needs no null check: an environment shader exists only after Init has stored the
    // runtime.
    Corvane::Effects::IPrototypeShader* prefix =
        _runtime->GetMgrEffects()->GetPrototypeShader("PrefixSurfaceDepth", &result);
    // A missing prefix shader counts as success, since the environment has already taken both
    // values.
    if (!prefix)
        return true;
    // With groundZ 2.5 and shadows off, the environment still receives 2.5 while the prefix
    // receives the largest float.
    return prefix->SetParameter("m_fGroundPlaneZ", on ? groundZ : std::numeric_limits<float>::max());
}
