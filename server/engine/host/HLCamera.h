#pragma once

#include "core/Vector.h"
#include "server/engine/world/IHLWorldParts.h"

class MgrCorvane;

namespace Corvane::Effects {
class IShader;
}
namespace Corvane::Entities {
class Camera;
class CameraInstance;
}

// The host's camera: a camera entity and its instance, which serve the main render and the
// auto-focus sub-render (index 0), and the section plane as the camera's ray modifier. While depth
// of field is on, every change that moves what is in focus marks the auto-focus sub-render dirty so
// that the focus distance is measured again.
class HLCamera : public IHLCamera
{
public:
    HLCamera();
    ~HLCamera() override;
    HLCamera(const HLCamera&) = delete;
    HLCamera& operator=(const HLCamera&) = delete;

    bool Init(MgrCorvane* runtime);
    // Deletes the entities and destroys the ray-modifier shaders.
    void Release();

    bool SetDOFEnabled(bool enabled) override;
    bool GetDOFEnabled() const override { return _dofEnabled; }
    bool SetFieldOfView(float radians) override;
    // The lens radius in scene units (the host's focus-blur amount); negative or non-finite is 0.
    bool SetFocusRadius(float radius);
    bool SetFStop(float fStop) override { return SetFocusRadius(fStop); }
    // Does not mark the auto-focus sub-render dirty: the auto-focus itself calls it.
    bool SetFocusDistance(float distance) override;
    bool SetFormat(bool perspective, float orthoScale);
    // (perspective flag, three perspective values that take no effect, orthographic scale).
    bool SetFormat(const std::array<float, 5>& values) override { return SetFormat(values[0] != 0.0f, values[4]); }
    // Ignored on an orthographic camera.
    bool SetImagePlane(const Corvane::Vector2f& offset, float scale);
    // (offset x, offset y, scale, unused).
    bool SetImagePlane(const std::array<float, 4>& values) override
    {
        return SetImagePlane(Corvane::Vector2f(values[0], values[1]), values[2]);
    }
    bool SetPosAndOrientation(const Corvane::Vector3f& eye, const Corvane::Vector3f& target,
                              const Corvane::Vector3f& up, const HLWorldPoint& origin) override;
    bool SetSectionPlane(bool on, const Corvane::Vector4f& plane) override;
    void ClearSectionPlane();
    void Reset() override { ClearSectionPlane(); }

    Corvane::Entities::Camera* GetCamera() const { return _camera; }
    Corvane::Entities::CameraInstance* GetCameraInstance() const { return _cameraInstance; }
    Corvane::Effects::IShader* GetClipPlaneShader() const { return _clipPlaneShader; }
    Corvane::Effects::IShader* GetNullModifierShader() const { return _nullModifierShader; }
    int GetLensMode() const { return _lensMode; }
    bool GetSectionPlaneOn() const { return _sectionPlaneOn; }

protected:
    // Seams for the tests: the camera entity to use, and the auto-focus sub-render's dirty mark.
    virtual Corvane::Entities::Camera* CreateCameraEntity();
    virtual void MarkAutoFocusDirty();

private:
    void AfterFocusChange();

    MgrCorvane* _runtime = nullptr;
    Corvane::Entities::Camera* _camera = nullptr;
    Corvane::Entities::CameraInstance* _cameraInstance = nullptr;
    Corvane::Effects::IShader* _clipPlaneShader = nullptr;
    Corvane::Effects::IShader* _nullModifierShader = nullptr;
    int _lensMode = 0;
    bool _dofEnabled = false;
    float _focusRadius = 2.0f;
    float _fieldOfView = 0.7853982f;
    float _focusDistance = 100.0f;
    float _orthoScale = 1.0f;
    bool _sectionPlaneOn = false;
    Corvane::Vector4f _sectionPlane{1.0f, 0.0f, 0.0f, 0.0f};
    Corvane::Vector2f _imagePlaneOffset{0.0f, 0.0f};
    float _imagePlaneScale = 1.0f;
};
