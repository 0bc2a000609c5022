/*
 * Ties a camera pointer to a camera-to-world matrix and lets others follow changes of the camera.
 * Init and Update have no work to do and report success, so the setters take effect at once.
 */
#pragma once

#include "effects/parameters/ListenerSet.h"
#include "entities/ICameraInstance.h"

namespace Corvane::Entities {

// Places a camera (not owned) in the world. Both Shutdown and the destructor tell the Delete
// listeners.
class CameraInstance : public ICameraInstance
{
public:
    CameraInstance() = default;
    ~CameraInstance() override;
    CameraInstance(const CameraInstance&) = delete;
    CameraInstance& operator=(const CameraInstance&) = delete;

    void Shutdown() override;
    bool Update() override { return true; }
    void SetCamera(ICamera* camera) override;
    ICamera* GetCamera() const override { return _pCamera; }
    // The reference points into this instance: it shows later changes of the matrix and ends with
    // the instance.
    const Matrix34f& GetCameraToWorldMatrix() const override { return _cameraToWorld; }
    bool AddListenerDelete(Listener& listener) override { return _deleteListeners.Add(listener); }
    bool RemoveListenerDelete(Listener& listener) override { return _deleteListeners.Remove(listener); }
    bool AddListenerCameraSet(Listener& listener) override { return _cameraSetListeners.Add(listener); }
    bool RemoveListenerCameraSet(Listener& listener) override { return _cameraSetListeners.Remove(listener); }
    bool Init() override { return true; }
    // Copies the matrix and tells no listener, so a user of the matrix has to read it again.
    void SetCameraToWorldMatrix(Matrix34f& matrix) override { _cameraToWorld = matrix; }

private:
    ICamera* _pCamera = nullptr;
    Matrix34f _cameraToWorld;
    Effects::ListenerSet<Listener> _deleteListeners;
    Effects::ListenerSet<Listener> _cameraSetListeners;
};

}
