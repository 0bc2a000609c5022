#pragma once

#include "core/Matrix.h"
#include "core/Vector.h"
#include "effects/parameters/ListenerSet.h"
#include "entities/ICamera.h"

#include <vector>

namespace Corvane::Entities {

// A camera model whose lens is a shader instance of one of the lens classes of the effect
// libraries. The setters only store their values; Update makes the lens shader when there is none
// or the lens type changed, and pushes every stored value into the lens inputs it has.
//
// A lens-type change makes the new lens before the old one goes: when the new one cannot be made
// the old lens stays in place (and in use by whoever connected it). LensChanged is told after the
// new lens is in place and before the old one is destroyed, so that listeners reconnect to the new
// lens while the old one still exists. Runs on the thread that has the context current.
class Camera : public ICamera
{
public:
    enum LensType : int
    {
        kLensType_None = 0,
        kLensType_Perspective = 1,
        kLensType_Orthographic = 2,
        kLensType_Spherical = 3,
        kLensType_PanoProjection = 4,
        kLensType_EnvMapper = 5,
        kLensType_OpenGL = 6,
    };

    // Horizontal: the ortho scale is the horizontal extent; every other value means vertical.
    enum OrthoScaleType : int
    {
        kOrthoScaleType_Horizontal = 1,
        kOrthoScaleType_Vertical = 2,
    };

    // Handed to the lens as an integer; its meaning belongs to the environment-mapper lens.
    enum EnvMapperType : int
    {
        kEnvMapperType_Default = 0,
    };

    // The lens class made for a lens type; null for a value outside the table.
    static const char* GetLensClassName(LensType type);

    Camera();
    ~Camera() override;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    void SetRenderDimensions(unsigned width, unsigned height) override;
    void Shutdown() override;
    bool Update() override;
    Effects::IShader* GetLensShader() const override { return _pLensShader; }
    void GetClipping(ClipMode& mode, float& nearDistance, float& farDistance) const override;
    void SetCameraRayModifierShader(Effects::IShader* shader) override { _pRayModifierShader = shader; }
    Effects::IShader* GetCameraRayModifierShader() const override { return _pRayModifierShader; }
    void AddCameraInstanceReference(ICameraInstance* instance) override;
    void RemoveCameraInstanceReference(ICameraInstance* instance) override;
    void ClearCameraInstanceReferences() override;
    int GetReferenceCount() override;
    bool HasReferences() override;
    ICameraInstance* GetHeadCameraInstanceReference() const override;
    bool AddListenerDelete(Listener& listener) override { return _deleteListeners.Add(listener); }
    bool RemoveListenerDelete(Listener& listener) override { return _deleteListeners.Remove(listener); }
    bool AddListenerLensChanged(Listener& listener) override { return _lensChangedListeners.Add(listener); }
    bool RemoveListenerLensChanged(Listener& listener) override { return _lensChangedListeners.Remove(listener); }
    bool Init(Effects::IMgrEffects* manager) override;

    virtual void SetStandardLens(LensType type) { _lensTypeRequested = type; }
    virtual void SetClipping(ClipMode mode, float nearDistance, float farDistance);
    virtual void SetPixelAspect(float aspect) { _pixelAspect = aspect; }
    virtual void SetDoDepthOfField(bool enabled) { _doDepthOfField = enabled; }
    virtual void SetFocusDistance(float distance) { _focusDistance = distance; }
    virtual void SetFocusRadius(float radius) { _focusRadius = radius; }
    virtual void SetImagePlane(const Vector2f& offset, float scale);
    virtual void SetFieldOfView(float radians) { _fieldOfView = radians; }
    virtual void SetOrthoScale(float scale, OrthoScaleType type);
    virtual void SetOrthoCamZ(float z) { _orthoCamZ = z; }
    virtual void SetLockAspect(bool lock) { _lockAspect = lock; }
    virtual void SetCropCircle(bool crop) { _cropCircle = crop; }
    virtual void SetAspect(float aspect) { _aspect = aspect; }
    virtual void SetVerticalCrop(bool vertical) { _verticalCrop = vertical; }
    virtual void SetImageAspect(float aspect) { _imageAspect = aspect; }
    virtual void SetEnvMapperType(EnvMapperType type) { _envMapperType = type; }
    virtual void SetInverseProjection(const Matrix44f& matrix) { _inverseProjection = matrix; }

private:
    // Makes the lens of the requested type when it differs from the current one.
    bool _UpdateLensShader();
    // Pushes every stored value the lens has an input for; false when one could not be set.
    bool _PushParameters();
    void _DestroyLensShader();

    std::vector<ICameraInstance*> _cameraInstances;
    Effects::IMgrEffects* _pMgrEffects = nullptr;
    Effects::IShader* _pLensShader = nullptr;
    Effects::IShader* _pRayModifierShader = nullptr;
    LensType _lensTypeRequested = kLensType_None;
    LensType _lensTypeCurrent = kLensType_None;
    ClipMode _clipMode = ClipMode(0);
    float _clipNear = 0.1f;
    float _clipFar = 100000.0f;
    float _pixelAspect = 1.0f;
    bool _doDepthOfField = false;
    float _focusDistance = 1.0f;
    float _focusRadius = 0.0f;
    Vector2f _imagePlaneOffset{0.0f, 0.0f};
    float _imagePlaneScale = 1.0f;
    float _fieldOfView = 1.5707964f;
    float _orthoScale = 1.0f;
    OrthoScaleType _orthoScaleType = kOrthoScaleType_Horizontal;
    float _orthoCamZ = 1.0f;
    bool _lockAspect = true;
    bool _cropCircle = false;
    float _aspect = 1.0f;
    bool _verticalCrop = true;
    float _imageAspect = 1.0f;
    EnvMapperType _envMapperType = kEnvMapperType_Default;
    Matrix44f _inverseProjection;
    unsigned _renderWidth = 0;
    unsigned _renderHeight = 0;
    Effects::ListenerSet<Listener> _deleteListeners;
    Effects::ListenerSet<Listener> _lensChangedListeners;
};

}
