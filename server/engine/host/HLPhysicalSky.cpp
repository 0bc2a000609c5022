/*
 * Feeds a sky light shader with the constants of an analytic daylight model and wires it to its
 * light instance, shadow accumulator and integrators. Init creates the sky shader and light
 * instance, publishes a default sun and rotation through the class's own setters, then attaches
 * the shadow chain and the integrators. A date or location only updates the stored sun direction,
 * while SetSunDirection runs the model and pushes its results to the shader. Rotation goes to the
 * light instance instead, so turning the sky does not recompute the model. The setters that reach
 * a shader fail until Init has created it.
 */
#include "server/engine/host/HLPhysicalSky.h"

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Result.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/DefaultPrimitive.h"
#include "render/pipeline/MgrRender.h"
#include "render/sampling/IIntegratorInstance.h"
#include "render/sampling/MgrIntegrators.h"
#include "render/sampling/PhysicalSky.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/host/HLHostReport.h"

using Corvane::Result;
using Corvane::Vector3f;
using Corvane::Render::IMgrIntegrators;

namespace {

constexpr const char* kModule = "HLPhysicalSky";
constexpr float kLatitude = 37.79105f;
constexpr float kLongitude = -122.39797f;

// The channels are copied without conversion, so an xyY triple travels in the r, g and b slots and
// is still xyY when the shader gets it.
Vector3f ToVector(const Corvane::Color3f& c)
{
    return Vector3f(c.r, c.g, c.b);
}

}

HLPhysicalSky::HLPhysicalSky() = default;

HLPhysicalSky::~HLPhysicalSky()
{
    // Users go before what they use: the light instance refers to the sky shader, that to the
    // shadow shader, and that to the accumulator primitive. Init may have stopped at any step,
    // hence the null tests.
    Corvane::Effects::MgrEffects* effects = _runtime ? _runtime->GetMgrEffects() : nullptr;
    if (effects) {
        if (_lightInstance)
            effects->DestroyShader(_lightInstance);
        if (_skyShader)
            effects->DestroyShader(_skyShader);
        // Nothing else holds the shadow shader once the sky shader is gone.
        if (_shadowShader)
            effects->DestroyShader(_shadowShader);
    }
    // The accumulator shader belongs to this primitive once applied, so it is not destroyed
    // separately.
    delete _shadowPrimitive;
    if (_sky)
        _sky->DeleteThis();
    // The integrators go back last, since the sky shader had their shaders as parameters until it
    // was destroyed.
    Corvane::Render::MgrRender* render = _runtime ? _runtime->GetMgrRender() : nullptr;
    if (render && render->GetMgrIntegrators())
        for (Corvane::Render::IIntegratorInstance* integrator : {_integratorChoice, _integratorSun, _integratorSky})
            if (integrator)
                render->GetMgrIntegrators()->ReleaseIntegrator(integrator);
}

// Returns false in every case, so a failing step can report and leave in one statement; the line
// number tells the steps apart.
bool HLPhysicalSky::Fail(int line, const Result* result) const
{
    HLHostError(_runtime, kModule, line, result);
    return false;
}

bool HLPhysicalSky::Init(MgrCorvane* runtime, Corvane::Effects::IShader* medium)
{
    if (!runtime)
        return Fail(__LINE__);
    // Stored before anything is created: Fail reports through it, and the destructor needs it to
    // reach the managers that take the shaders and integrators back.
    _runtime = runtime;
    Corvane::Effects::MgrEffects* effects = runtime->GetMgrEffects();
    Corvane::Render::MgrRender* render = runtime->GetMgrRender();
    if (!effects || !render || !render->GetMgrIntegrators())
        return Fail(__LINE__);

    Result result;
    _sky = Corvane::Render::CreateNewPhysicalSky();
    if (!_sky)
        return Fail(__LINE__);
    _skyShader = effects->CreateShader("LightSky", &result);
    if (!_skyShader)
        return Fail(__LINE__, &result);
    _lightInstance = effects->CreateShader("LightInstanceStandard", &result);
    if (!_lightInstance)
        return Fail(__LINE__, &result);
    if (!_lightInstance->SetParameter(&result, "m_rLight", _skyShader))
        return Fail(__LINE__, &result);

    // Must be set before SetSunDirection below, which publishes its reciprocal: 1 / 25000 gives a
    // colour scale of 0.00004.
    _colorScaleDivisor = 25000.0f;
    _rotationAngle = 0.0f;

    Corvane::Date date;
    date.Set(static_cast<int32_t>(2454265), 7.5f, 0.0f, 0.0f, 8.0f);
    // This first computes the sun for latitude and longitude 0; SetLocation then repeats it for
    // the real place. The same constants go into the direction published next, so the stored and
    // published suns agree.
    SetDate(date);
    SetLocation(kLatitude, kLongitude);
    if (!SetSunDirection(date.GetSunVector(kLatitude, kLongitude)))
        return false;
    if (!SetRotationAxis(2) || !SetRotationAngle(_rotationAngle))
        return false;

    _shadowShader = effects->CreateShader("ShadowSharp", &result);
    if (!_shadowShader)
        return Fail(__LINE__, &result);
    _shadowPrimitive = new Corvane::Entities::DefaultPrimitive();
    if (!_shadowPrimitive->Init(render->GetBeamkitContext(), effects, "Shadow Accumulator"))
        return Fail(__LINE__);
    Corvane::Effects::IShader* accumulator = effects->CreateShader("SurfaceAccumulator", &result);
    if (!accumulator)
        return Fail(__LINE__, &result);
    // Until ApplyShader succeeds the primitive does not own the accumulator, and
    // _accumulatorShader is still null, so the destructor would not reach it: a failure has to
    // destroy it here.
    if (!accumulator->SetParameter(&result, "m_rMedium", medium) || !_shadowPrimitive->ApplyShader(accumulator)) {
        effects->DestroyShader(accumulator);
        return Fail(__LINE__, &result);
    }
    // The primitive owns it from here.
    _accumulatorShader = accumulator;
    if (!_shadowShader->SetParameter(&result, "m_fBias", 0.0f) ||
        !_shadowShader->SetParameter(&result, "m_hAccumulator",
                                     static_cast<const Corvane::IBKPrimitive*>(_shadowPrimitive->GetIBKPrimitive())) ||
        !_skyShader->SetParameter(&result, "m_rShadow", _shadowShader))
        return Fail(__LINE__, &result);

    IMgrIntegrators* integrators = render->GetMgrIntegrators();
    // All three are stored before the check, so if one is missing the destructor still releases
    // the others.
    _integratorChoice = integrators->AcquireIntegrator(IMgrIntegrators::Linear);
    _integratorSun = integrators->AcquireIntegrator(IMgrIntegrators::Disc);
    _integratorSky = integrators->AcquireIntegrator(IMgrIntegrators::Sphere);
    if (!_integratorChoice || !_integratorSun || !_integratorSky)
        return Fail(__LINE__);
    if (!_skyShader->SetParameter(&result, "m_rIntegratorChoice", _integratorChoice->GetIntegratorShader()) ||
        !_skyShader->SetParameter(&result, "m_rIntegratorSun", _integratorSun->GetIntegratorShader()) ||
        !_skyShader->SetParameter(&result, "m_rIntegratorSky", _integratorSky->GetIntegratorShader()))
        return Fail(__LINE__, &result);
    return true;
}

bool HLPhysicalSky::SetDate(const Corvane::Date& date)
{
    _date = date;
    _sunDir = _date.GetSunVector(_latitude, _longitude);
    return true;
}

bool HLPhysicalSky::SetLocation(float latitude, float longitude)
{
    _latitude = latitude;
    _longitude = longitude;
    // Uses the stored date, so SetDate and SetLocation may come in either order: the later call
    // sees both values. It replaces a direction given earlier to SetSunDirection, but only in the
    // stored copy.
    _sunDir = _date.GetSunVector(_latitude, _longitude);
    return true;
}

bool HLPhysicalSky::SetSunDirection(const Vector3f& direction)
{
    _sunDir = direction;
    if (!_sky || !_skyShader)
        return Fail(__LINE__);
    // The model has to be set up first: the zenith colour, solar radiance and Perez constants read
    // below are its results for this sun. If a later parameter fails, those already set stay in
    // the shader.
    _sky->InitParams(direction, 2.0f, 0.0f, 0.0f, Corvane::Color3f(0.0f, 0.0f, 0.0f), 1.0f, 0.0f);
    Corvane::Color3f perez[5];
    _sky->GetPerezConstants_xyY(perez);
    Result result;
    if (!_skyShader->SetParameter(&result, "m_vSunDir", _sky->GetSunDirection()))
        return Fail(__LINE__, &result);
    if (!_skyShader->SetParameter(&result, "m_vZenithColor", ToVector(_sky->GetZenithColor_xyY())))
        return Fail(__LINE__, &result);
    if (!_skyShader->SetParameter(&result, "m_fColorScale", 1.0f / _colorScaleDivisor))
        return Fail(__LINE__, &result);
    if (!_skyShader->SetParameter(&result, "m_vSunColor", ToVector(_sky->GetSolarRadiance_rgb())))
        return Fail(__LINE__, &result);
    // Names and constants are paired by index, so both must keep the same order: perez[2] becomes
    // m_vPerezC.
    const char* perezNames[5] = {"m_vPerezA", "m_vPerezB", "m_vPerezC", "m_vPerezD", "m_vPerezE"};
    for (int i = 0; i < 5; ++i)
        if (!_skyShader->SetParameter(&result, perezNames[i], ToVector(perez[i])))
            return Fail(__LINE__, &result);
    if (!_skyShader->SetParameter(&result, "m_bStolids", _stolidsFlag))
        return Fail(__LINE__, &result);
    return true;
}

bool HLPhysicalSky::SetRotationAxis(int axis)
{
    _rotationAxis = axis;
    return PublishRotation();
}

bool HLPhysicalSky::SetRotationAngle(float radians)
{
    _rotationAngle = radians;
    return PublishRotation();
}

// Rebuilds both matrices from the stored axis and angle, so either setter can be called alone.
// With axis 5 nothing is rotated, but the angle stays stored and takes effect once an axis from 0
// to 2 is set.
bool HLPhysicalSky::PublishRotation()
{
    if (!_lightInstance)
        return Fail(__LINE__);
    Corvane::Matrix34f toWorld;
    switch (_rotationAxis) {
    case 0:
        toWorld.RotateX(_rotationAngle);
        break;
    case 1:
        toWorld.RotateY(_rotationAngle);
        break;
    case 2:
        toWorld.RotateZ(_rotationAngle);
        break;
    default:
        break;
    }
    Corvane::Matrix34f toLight;
    toWorld.Inverse(toLight);
    Result result;
    if (!_lightInstance->SetParameter(&result, "m_mLightToWorld", Corvane::Matrix44f(toWorld)) ||
        !_lightInstance->SetParameter(&result, "m_mWorldToLight", Corvane::Matrix44f(toLight)))
        return Fail(__LINE__, &result);
    return true;
}

bool HLPhysicalSky::SetMedium(bool on)
{
    Result result;
    // The accumulator is stored only after the primitive has taken it, so the switch fails before
    // that point of Init.
    if (!_accumulatorShader || !_accumulatorShader->SetParameter(&result, "m_iDoMedium", on ? 1 : 0))
        return Fail(__LINE__, &result);
    return true;
}
