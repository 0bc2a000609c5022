#pragma once

#include "core/FastDelegate.h"
#include "core/Matrix.h"
#include "entities/EntityBase.h"

namespace Corvane::Entities {

class ICamera;

// A placed camera: one camera model seen from one position (camera-to-world matrix).
// Setting a camera does not add the instance to the camera's references; the owner does that.
class ICameraInstance : public EntityBase
{
public:
    using Listener = fastdelegate::FastDelegate1<ICameraInstance*, bool>;

    ~ICameraInstance() override = default;

    virtual void Shutdown() = 0;
    virtual bool Update() = 0;
    // Fires CameraSet every time, also for the camera already held.
    virtual void SetCamera(ICamera* camera) = 0;
    virtual ICamera* GetCamera() const = 0;
    virtual const Matrix34f& GetCameraToWorldMatrix() const = 0;
    virtual bool AddListenerDelete(Listener& listener) = 0;
    virtual bool RemoveListenerDelete(Listener& listener) = 0;
    virtual bool AddListenerCameraSet(Listener& listener) = 0;
    virtual bool RemoveListenerCameraSet(Listener& listener) = 0;
    virtual bool Init() = 0;
    virtual void SetCameraToWorldMatrix(Matrix34f& matrix) = 0;
};

}
