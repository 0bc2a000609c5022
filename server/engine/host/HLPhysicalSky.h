#pragma once

#include "core/Date.h"
#include "core/Vector.h"
#include "server/engine/world/IHLWorldParts.h"

class MgrCorvane;

namespace Corvane::Effects {
class IShader;
}
namespace Corvane::Entities {
class DefaultPrimitive;
}
namespace Corvane::Render {
class IIntegratorInstance;
class PhysicalSky;
}

// The server's sun and sky: the sky light shader of the effect libraries fed with the analytic
// daylight model's constants for the host's sun direction, its light instance, the shadow
// accumulator through which it gets soft shadows, and its three integrators.
class HLPhysicalSky : public IHLPhysicalSky
{
public:
    HLPhysicalSky();
    ~HLPhysicalSky() override;
    HLPhysicalSky(const HLPhysicalSky&) = delete;
    HLPhysicalSky& operator=(const HLPhysicalSky&) = delete;

    // The medium goes to the shadow accumulator.
    bool Init(MgrCorvane* runtime, Corvane::Effects::IShader* medium);
    Corvane::Effects::IShader* GetLightInstance() const { return _lightInstance; }
    // These two only move the stored sun direction: the shader sees them with the next
    // SetSunDirection.
    bool SetDate(const Corvane::Date& date) override;
    bool SetLocation(float latitude, float longitude) override;
    bool SetSunDirection(const Corvane::Vector3f& direction) override;
    // 0 x, 1 y, 2 z; any other axis publishes the identity.
    bool SetRotationAxis(int axis);
    bool SetRotationAngle(float radians);
    bool Update() { return true; }
    bool SetMedium(bool on);

    // The shadow accumulator, whose "m_bNonOccluders" the translator keeps in step with the scene.
    Corvane::Entities::DefaultPrimitive* GetShadowPrimitive() const { return _shadowPrimitive; }
    Corvane::Effects::IShader* GetAccumulatorShader() const { return _accumulatorShader; }
    Corvane::Effects::IShader* GetSkyShader() const { return _skyShader; }
    const Corvane::Vector3f& GetSunDirection() const { return _sunDir; }

private:
    bool Fail(int line, const Corvane::Result* result = nullptr) const;
    bool PublishRotation();

    MgrCorvane* _runtime = nullptr;
    Corvane::Entities::DefaultPrimitive* _shadowPrimitive = nullptr;
    Corvane::Effects::IShader* _accumulatorShader = nullptr;
    Corvane::Effects::IShader* _shadowShader = nullptr;
    Corvane::Effects::IShader* _skyShader = nullptr;
    Corvane::Effects::IShader* _lightInstance = nullptr;
    Corvane::Render::PhysicalSky* _sky = nullptr;
    Corvane::Render::IIntegratorInstance* _integratorChoice = nullptr;
    Corvane::Render::IIntegratorInstance* _integratorSun = nullptr;
    Corvane::Render::IIntegratorInstance* _integratorSky = nullptr;
    int _rotationAxis = 2;
    float _rotationAngle = 0.0f;
    float _colorScaleDivisor = 25000.0f;
    bool _stolidsFlag = true;
    Corvane::Date _date;
    float _latitude = 0.0f;
    float _longitude = 0.0f;
    Corvane::Vector3f _sunDir{0.0f, 0.0f, 0.0f};
};
