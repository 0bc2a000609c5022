#pragma once

#include "server/engine/world/IHLWorldParts.h"

#include <memory>

class HLPhysicalSky;
class MgrCorvane;

namespace Corvane::Effects {
class IShader;
}
namespace Corvane::Entities {
class DefaultPrimitive;
}
namespace Corvane::Render {
class IIntegratorInstance;
}

// The scene's environment: a light manager whose one light is the host sky, the environment
// shader that feeds it (with the fog switch and the ground plane that receives shadows), and the
// primitives that carry the environment and the ground-plane shadows.
class HLLighting : public IHLLighting
{
public:
    HLLighting();
    ~HLLighting() override;
    HLLighting(const HLLighting&) = delete;
    HLLighting& operator=(const HLLighting&) = delete;

    bool Init(MgrCorvane* runtime, Corvane::Effects::IShader* fogMedium);
    Corvane::Effects::IShader* GetLightManager() const { return _lightManager; }
    HLPhysicalSky* GetSky() const { return _sky.get(); }
    IHLPhysicalSky* GetPhysicalSky() override;
    void SetFogEnabled(bool on) override { ApplyFog(on); }
    bool ApplyFog(bool on);
    Corvane::Entities::DefaultPrimitive* GetGroundPlanePrimitive() const { return _groundPlane; }
    void SetGroundPlaneShadow(bool on, float groundZ) override { ApplyGroundPlaneShadow(on, groundZ); }
    // With ground shadows off, the depth prefix's ground plane goes to the largest finite float,
    // below which nothing lies.
    bool ApplyGroundPlaneShadow(bool on, float groundZ);
    Corvane::Effects::IShader* GetEnvironmentShader() const { return _environmentShader; }
    void SetNonOccluders(bool nonOccluders) override { ApplyNonOccluders(nonOccluders); }
    bool ApplyNonOccluders(bool nonOccluders);

private:
    bool Fail(int line, const Corvane::Result* result = nullptr) const;

    MgrCorvane* _runtime = nullptr;
    Corvane::Effects::IShader* _lightManager = nullptr;
    std::unique_ptr<HLPhysicalSky> _sky;
    Corvane::Effects::IShader* _environmentShader = nullptr;
    Corvane::Entities::DefaultPrimitive* _skyAccumulator = nullptr;
    Corvane::Render::IIntegratorInstance* _integrator = nullptr;
    Corvane::Entities::DefaultPrimitive* _groundPlane = nullptr;
    Corvane::Effects::IShader* _groundPlaneShader = nullptr;
};
