/*
 * Keeps a lens shader in step with the camera's stored settings. Init supplies the manager that
 * makes and destroys lenses, SetRenderDimensions the image size, and Update then swaps the lens if
 * its type changed and sends the values. Until both are given and a lens type is chosen, Update
 * returns false. Shutdown clears these three, so a camera used again needs them anew.
 */
#include "entities/Camera.h"

#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IShader.h"

#include <algorithm>

namespace Corvane::Entities {

namespace {

// Sets one lens input when the lens has it. A refused value is reported in the result by name,
// since the shader itself reports a refusal only to the context's console.
template <typename T>
void PushParameter(Effects::IShader* lens, Result& result, const char* name, const T& value)
{
    if (!lens->GetParameter(name))
        return;
    if (!lens->SetParameter(&result, name, value))
        result.Add("Can't set parameter %s", name);
}

}

// kLensType_None has no case and gets null from the default branch, which Update reports as an
// unknown type.
const char* Camera::GetLensClassName(LensType type)
{
    switch (type)
    {
    case kLensType_Perspective:
        return "LensPerspective";
    case kLensType_Orthographic:
        return "LensOrthographic";
    case kLensType_Spherical:
        return "LensSpherical";
    case kLensType_PanoProjection:
        return "LensPanoProjection";
    case kLensType_EnvMapper:
        return "LensEnvMapper";
    case kLensType_OpenGL:
        return "LensOpenGL";
    default:
        return nullptr;
    }
}

Camera::Camera() = default;

Camera::~Camera()
{
    // Fires while the lens still exists, so a listener can disconnect from it. Parts of a derived
    // class are already gone here.
    _deleteListeners.Fire(static_cast<ICamera*>(this));
    _DestroyLensShader();
}

void Camera::SetRenderDimensions(unsigned width, unsigned height)
{
    _renderWidth = width;
    _renderHeight = height;
}

void Camera::Shutdown()
{
    _deleteListeners.Fire(static_cast<ICamera*>(this));
    // Must run before the manager is cleared: without a manager _DestroyLensShader only drops the
    // pointer and the lens is never destroyed.
    _DestroyLensShader();
    _pMgrEffects = nullptr;
    _lensTypeRequested = kLensType_None;
    _lensTypeCurrent = kLensType_None;
    _renderWidth = 0;
    _renderHeight = 0;
}

bool Camera::Init(Effects::IMgrEffects* manager)
{
    if (!manager)
        return false;
    _pMgrEffects = manager;
    return true;
}

bool Camera::Update()
{
    // Zero dimensions are refused here because _PushParameters divides by one of them.
    if (_renderWidth == 0 || _renderHeight == 0 || !_pMgrEffects)
        return false;
    if (!_UpdateLensShader())
        return false;
    return _PushParameters();
}

bool Camera::_UpdateLensShader()
{
    if (_pLensShader && _lensTypeRequested == _lensTypeCurrent)
        return true;
    // A failed change leaves _lensTypeCurrent alone, so the next Update tries again; meanwhile the
    // old lens gets no new values.
    const char* className = GetLensClassName(_lensTypeRequested);
    if (!className)
    {
        GetMgrConsole()->Error("Corvane::Entities::Camera::Update() unknown lens shader type\n");
        return false;
    }
    Effects::IShader* lens = _pMgrEffects->CreateShader(className);
    if (!lens)
    {
        GetMgrConsole()->Error("Corvane::Entities::Camera::Update() failed to create Lens Shader '%s'\n", className);
        return false;
    }
    Effects::IShader* previous = _pLensShader;
    _pLensShader = lens;
    _lensTypeCurrent = _lensTypeRequested;
    // Listeners get the new lens from GetLensShader, but its inputs are pushed only after this
    // call.
    _lensChangedListeners.Fire(static_cast<ICamera*>(this));
    if (previous)
        _pMgrEffects->DestroyShader(previous);
    return true;
}

bool Camera::_PushParameters()
{
    float orthoScaleX = _orthoScale;
    float orthoScaleY = _orthoScale;
    const float width = static_cast<float>(_renderWidth);
    const float height = static_cast<float>(_renderHeight);
    // With scale 2 at 1920 x 1080, horizontal gives X = 2 and Y = 2 * 1080 / 1920 = 1.125;
    // vertical gives Y = 2 and X = 2 * 1920 / 1080 = 3.556. The dimensions are floats by now, so
    // no integer division cuts the ratio.
    if (_orthoScaleType == kOrthoScaleType_Horizontal)
        orthoScaleY = _orthoScale * height / width;
    else
        orthoScaleX = _orthoScale * width / height;

    Effects::IShader* lens = _pLensShader;
    Result result;
    PushParameter(lens, result, "m_fPixelAspect", _pixelAspect);
    PushParameter(lens, result, "m_bDoDepthOfField", _doDepthOfField);
    PushParameter(lens, result, "m_fFocusDistance", _focusDistance);
    PushParameter(lens, result, "m_fFocusRadius", _focusRadius);
    PushParameter(lens, result, "m_vImagePlaneOffset", _imagePlaneOffset);
    PushParameter(lens, result, "m_fImagePlaneScale", _imagePlaneScale);
    PushParameter(lens, result, "m_fFieldOfView", _fieldOfView);
    PushParameter(lens, result, "m_fProjWidth", width);
    PushParameter(lens, result, "m_fProjHeight", height);
    PushParameter(lens, result, "m_fOrthoScaleX", orthoScaleX);
    PushParameter(lens, result, "m_fOrthoScaleY", orthoScaleY);
    PushParameter(lens, result, "m_fOrthoCamZ", _orthoCamZ);
    PushParameter(lens, result, "m_bLockAspect", _lockAspect);
    PushParameter(lens, result, "m_bCropCircle", _cropCircle);
    PushParameter(lens, result, "m_fAspect", _aspect);
    PushParameter(lens, result, "m_bVerticalCrop", _verticalCrop);
    PushParameter(lens, result, "m_fImageAspect", _imageAspect);
    // The cast makes the template pass an int instead of the enum type.
    PushParameter(lens, result, "m_eEnvMapperType", static_cast<int>(_envMapperType));
    PushParameter(lens, result, "m_mInverseProjection", _inverseProjection);

    // All values are tried before this test, so one refusal doesn't hold back the rest; those
    // accepted stay set even though Update returns false.
    if (result.GetMessages().empty())
        return true;
    GetMgrConsole()->Error("Corvane::Entities::Camera::Update() failed to set Lens Shader parameter(s):\n");
    result.Print(GetMgrConsole());
    return false;
}

void Camera::_DestroyLensShader()
{
    if (_pLensShader && _pMgrEffects)
        _pMgrEffects->DestroyShader(_pLensShader);
    // Makes a second call do nothing, as when the destructor follows Shutdown.
    _pLensShader = nullptr;
}

void Camera::GetClipping(ClipMode& mode, float& nearDistance, float& farDistance) const
{
    mode = _clipMode;
    nearDistance = _clipNear;
    farDistance = _clipFar;
}

void Camera::SetClipping(ClipMode mode, float nearDistance, float farDistance)
{
    // Clipping is only kept for GetClipping; _PushParameters doesn't send it to the lens.
    _clipMode = mode;
    _clipNear = nearDistance;
    _clipFar = farDistance;
}

void Camera::SetImagePlane(const Vector2f& offset, float scale)
{
    _imagePlaneOffset = offset;
    _imagePlaneScale = scale;
}

void Camera::SetOrthoScale(float scale, OrthoScaleType type)
{
    _orthoScale = scale;
    _orthoScaleType = type;
}

void Camera::AddCameraInstanceReference(ICameraInstance* instance)
{
    // The same instance can be added twice and then counts twice, while one removal erases both
    // entries.
    _cameraInstances.push_back(instance);
}

void Camera::RemoveCameraInstanceReference(ICameraInstance* instance)
{
    std::erase(_cameraInstances, instance);
}

void Camera::ClearCameraInstanceReferences()
{
    _cameraInstances.clear();
}

int Camera::GetReferenceCount()
{
    return static_cast<int>(_cameraInstances.size());
}

bool Camera::HasReferences()
{
    return !_cameraInstances.empty();
}

ICameraInstance* Camera::GetHeadCameraInstanceReference() const
{
    return _cameraInstances.empty() ? nullptr : _cameraInstances.front();
}

}
