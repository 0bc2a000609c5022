#pragma once

#include "core/Color.h"
#include "core/Vector.h"

namespace Corvane {
class IBeamkitContext;
class IBKTexImage2D;
class IMgrConsole;
}
namespace Corvane::Effects {
class IMgrEffects;
class IShader;
}
namespace Corvane::Entities {
class IPrimitiveInstance;
template <class T>
class IEntityIterator;
}

namespace Corvane::Render {

class IMgrIntegrators;

// The interactive display modes: every partition of every primitive instance rendered with one
// fixed display material in place of its own. Mode 0 gives each partition its own material back.
// The setters only store their value; stored values reach the display shaders at the next
// parameter write (NotifyShadersChanged, a real mode switch, NotifySceneChanged or Init).
class IMgrDisplayModes
{
public:
    enum DisplayMode : int
    {
        DisplayModeRealistic = 0,
        DisplayModeAO = 1,
        DisplayModeAOGooch = 2,
        DisplayModeSimpleLighting = 3,
        DisplayModeFastIBL = 4,
    };

    virtual ~IMgrDisplayModes() = default;
    virtual bool Init(IMgrConsole* console, IBeamkitContext* context, Effects::IMgrEffects* effects,
                      IMgrIntegrators* integrators,
                      Entities::IEntityIterator<Entities::IPrimitiveInstance>* instances) = 0;
    virtual void Shutdown() = 0;
    virtual bool SetDisplayMode(DisplayMode mode, bool restart) = 0;
    virtual DisplayMode GetDisplayMode() = 0;
    virtual void NotifySceneChanged(bool restart) = 0;
    virtual void NotifyShadersChanged(bool restart) = 0;
    virtual bool SetTransparencyAccumulatorShader(Effects::IShader* shader) = 0;
    virtual bool SetAOMaxRays(int rays) = 0;
    virtual bool SetAOLimitRadius(bool limit) = 0;
    virtual bool SetAOMaxRadius(float radius) = 0;
    virtual bool SetAOShowReversedNormals(bool show) = 0;
    virtual bool SetAOColors(Color3f color1, Color3f color2, Vector3f alignment) = 0;
    virtual bool SetIBLTexture(IBKTexImage2D* texture) = 0;
    virtual bool SetSLLightDirection(Vector3f direction) = 0;
    virtual bool SetSLLightColor(Color3f color) = 0;
    virtual bool SetSLAmbientColor(Color3f color) = 0;
    virtual bool SetSLShadowOn(bool on) = 0;
    virtual bool SetSLShadowIntens(float intensity) = 0;
    virtual bool SetSLLimitRadius(bool limit) = 0;
    virtual bool SetSLRadius(float radius) = 0;
    virtual bool SetSLDiffuseColor(Color3f color) = 0;
    virtual bool SetSLSpecularOn(bool on) = 0;
    virtual bool SetSLSpecularGloss(float gloss) = 0;
    virtual bool SetSLReflectOn(bool on) = 0;
    virtual bool SetSLReflectFilterColor(Color3f color) = 0;
};

}
