#pragma once

// What the host world reaches of the rest of the server: the host camera, the lighting with its
// sky and ground plane, the fog medium, the host's material instances and the material effects
// made from the material library, and the render manager's frame size and sub-renders. The server
// supplies them through IHLWorldHost; tests supply stand-ins.

#include "core/Vector.h"
#include "entities/IMaterial.h"
#include "server/engine/world/HLWorldOffset.h"

#include <array>
#include <memory>
#include <string>

namespace Corvane {
class Date;
class IBeamkitContext;
class IMgrConsole;
class Result;
}

using HLColor4 = std::array<float, 4>;
using HLColor3 = std::array<float, 3>;

class IHLCamera
{
public:
    virtual ~IHLCamera() = default;
    // The eye and target are relative to `origin`, the point of the host's world the render is
    // shifted to; what the camera tells the user names points of the host's world.
    virtual bool SetPosAndOrientation(const Corvane::Vector3f& eye, const Corvane::Vector3f& target,
                                      const Corvane::Vector3f& up, const HLWorldPoint& origin) = 0;
    // The horizontal angle, radians.
    virtual bool SetFieldOfView(float radians) = 0;
    virtual bool SetFormat(const std::array<float, 5>& values) = 0;
    virtual bool SetImagePlane(const std::array<float, 4>& values) = 0;
    virtual bool SetFStop(float fStop) = 0;
    virtual bool SetDOFEnabled(bool enabled) = 0;
    virtual bool GetDOFEnabled() const = 0;
    virtual bool SetFocusDistance(float distance) = 0;
    virtual bool SetSectionPlane(bool enabled, const Corvane::Vector4f& plane) = 0;
    // The per-sync state goes (the section plane).
    virtual void Reset() = 0;
};

class IHLPhysicalSky
{
public:
    virtual ~IHLPhysicalSky() = default;
    virtual bool SetDate(const Corvane::Date& date) = 0;
    virtual bool SetLocation(float latitude, float longitude) = 0;
    virtual bool SetSunDirection(const Corvane::Vector3f& direction) = 0;
};

class IHLLighting
{
public:
    virtual ~IHLLighting() = default;
    virtual void SetFogEnabled(bool enabled) = 0;
    virtual void SetGroundPlaneShadow(bool enabled, float height) = 0;
    virtual IHLPhysicalSky* GetPhysicalSky() = 0;
    // The sky's shadow accumulator's "m_bNonOccluders": false only while every partition that can
    // be seen occludes, which lets an unblocked shadow ray end at once.
    virtual void SetNonOccluders(bool nonOccluders) = 0;
};

// The shader of class "MediumHomogeneous" that the lighting's fog uses.
class IHLFogMedium
{
public:
    virtual ~IHLFogMedium() = default;
    virtual bool SetParameter(Corvane::Result* result, const std::string& name, const Corvane::Vector3f& value) = 0;
    virtual bool SetParameter(Corvane::Result* result, const std::string& name, float value) = 0;
};

// One host material's values.
class IHLMaterialInstance
{
public:
    virtual ~IHLMaterialInstance() = default;
    virtual bool SetValues(int id, const std::string& name, int kind, const HLColor4& colour,
                           const std::string& texturePath, float scaleU, float scaleV) = 0;
    virtual bool SetTint(const HLColor4& colour, bool colorized) = 0;
    // Lets go of its texture and the texture's path; its other values stay. A texture that another
    // material holds stays with that one.
    virtual void ReleaseTexture() = 0;
    // The material library's template that renders it.
    virtual std::string GetTemplateName() const = 0;
};

// The material effect of one library material description, shared by every partition whose front
// and back templates lead to it.
class IHLMaterial : public Corvane::Entities::IMaterial
{
public:
    virtual bool BindPartition(Corvane::Entities::IPrimitiveInstance* instance, int partition,
                               IHLMaterialInstance* front, IHLMaterialInstance* back, bool castsShadows,
                               bool receivesShadows, bool showLayerColours, const HLColor3& layerColour) = 0;
};

class IHLWorldHost
{
public:
    virtual ~IHLWorldHost() = default;
    virtual Corvane::IMgrConsole* GetConsole() = 0;
    virtual Corvane::IBeamkitContext* GetBeamkitContext() = 0;
    // An initialised camera, or null.
    virtual std::unique_ptr<IHLCamera> CreateCamera() = 0;
    virtual IHLFogMedium* CreateFogMedium() = 0;
    virtual void DestroyFogMedium(IHLFogMedium* medium) = 0;
    // Initialised with the fog medium, or null.
    virtual std::unique_ptr<IHLLighting> CreateLighting(IHLFogMedium* fog) = 0;
    virtual std::unique_ptr<IHLMaterialInstance> CreateMaterialInstance(const std::string& name,
                                                                        const std::string& texturePath) = 0;
    // The root shader of the library's description for the two templates; null when one is unknown.
    virtual const void* GetMaterialRootShader(const std::string& frontTemplate, const std::string& backTemplate) = 0;
    // An initialised effect bound to the description under the name, or null; the caller owns it.
    virtual IHLMaterial* CreateMaterial(const void* rootShader, const std::string& name, IHLFogMedium* fog) = 0;
    // The main frame buffer's size; false before a render session.
    virtual bool GetFrameBufferSize(int& width, int& height) = 0;
    virtual bool SetRenderResolution(int width, int height) = 0;
    virtual void SetSubRenderDirty(int index) = 0;
};
