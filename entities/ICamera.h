#pragma once

#include "core/FastDelegate.h"
#include "entities/EntityBase.h"

namespace Corvane::Effects {
class IMgrEffects;
class IShader;
}

namespace Corvane::Entities {

class ICameraInstance;

// A camera model of the scene: its lens (a lens shader of the effect libraries), an optional
// ray-modifier shader and the clipping range. Camera instances place it in the world.
class ICamera : public EntityBase
{
public:
    // Stored and handed back with the clipping distances; the camera does not interpret it.
    enum ClipMode : int
    {
    };

    using Listener = fastdelegate::FastDelegate1<ICamera*, bool>;

    ~ICamera() override = default;

    virtual void SetRenderDimensions(unsigned width, unsigned height) = 0;
    virtual void Shutdown() = 0;
    virtual bool Update() = 0;
    virtual Effects::IShader* GetLensShader() const = 0;
    virtual void GetClipping(ClipMode& mode, float& nearDistance, float& farDistance) const = 0;
    virtual void SetCameraRayModifierShader(Effects::IShader* shader) = 0;
    virtual Effects::IShader* GetCameraRayModifierShader() const = 0;
    virtual void AddCameraInstanceReference(ICameraInstance* instance) = 0;
    virtual void RemoveCameraInstanceReference(ICameraInstance* instance) = 0;
    virtual void ClearCameraInstanceReferences() = 0;
    virtual int GetReferenceCount() = 0;
    virtual bool HasReferences() = 0;
    virtual ICameraInstance* GetHeadCameraInstanceReference() const = 0;
    virtual bool AddListenerDelete(Listener& listener) = 0;
    virtual bool RemoveListenerDelete(Listener& listener) = 0;
    virtual bool AddListenerLensChanged(Listener& listener) = 0;
    virtual bool RemoveListenerLensChanged(Listener& listener) = 0;
    virtual bool Init(Effects::IMgrEffects* manager) = 0;
};

}
