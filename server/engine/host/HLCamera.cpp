#include "server/engine/host/HLCamera.h"

#include "core/IMgrConsole.h"
#include "core/Matrix.h"
#include "core/Result.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/Camera.h"
#include "entities/CameraInstance.h"
#include "render/pipeline/MgrRender.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/host/HLHostReport.h"

#include <cmath>

using Corvane::Entities::Camera;

namespace {
constexpr const char* kModule = "HLCamera";
}

HLCamera::HLCamera() = default;

HLCamera::~HLCamera()
{
    Release();
}

Camera* HLCamera::CreateCameraEntity()
{
    return new Camera();
}

void HLCamera::MarkAutoFocusDirty()
{
    // The sub-renders live with the render session.
    if (_runtime && _runtime->GetMgrRender() && _runtime->GetMgrRender()->HasRenderSession())
        _runtime->GetMgrRender()->SetSubRenderDirty(0, true);
}

bool HLCamera::Init(MgrCorvane* runtime)
{
    if (!runtime || !runtime->GetMgrEffects() || !runtime->GetMgrRender()) {
        HLHostError(nullptr, kModule, __LINE__);
        return false;
    }
    _runtime = runtime;
    Corvane::Effects::MgrEffects* effects = runtime->GetMgrEffects();
    _camera = CreateCameraEntity();
    if (!_camera || !_camera->Init(effects)) {
        HLHostError(runtime, kModule, __LINE__);
        return false;
    }
    _cameraInstance = new Corvane::Entities::CameraInstance();
    if (!_cameraInstance->Init()) {
        HLHostError(runtime, kModule, __LINE__);
        return false;
    }
    Corvane::Result result;
    _clipPlaneShader = effects->CreateShader("RayModifierClipPlane", &result);
    _nullModifierShader = _clipPlaneShader ? effects->CreateShader("RayModifierNull", &result) : nullptr;
    if (!_clipPlaneShader || !_nullModifierShader) {
        HLHostError(runtime, kModule, __LINE__, &result);
        return false;
    }
    _cameraInstance->SetCamera(_camera);
    _camera->AddCameraInstanceReference(_cameraInstance);
    _camera->SetAspect(1.0f);
    if (_lensMode == 0) {
        _camera->SetStandardLens(Camera::kLensType_Perspective);
        _camera->SetFieldOfView(_fieldOfView);
    } else {
        _camera->SetStandardLens(Camera::kLensType_Orthographic);
        _camera->SetOrthoScale(_orthoScale, Camera::kOrthoScaleType_Horizontal);
    }
    // What a fresh camera shows: sharp, focused at 10. The fields keep what was applied, so that a
    // later lens switch re-applies these and not the construction values.
    _focusRadius = 0.0f;
    _focusDistance = 10.0f;
    _imagePlaneOffset = Corvane::Vector2f(0.0f, 0.0f);
    _imagePlaneScale = 1.0f;
    _camera->SetDoDepthOfField(_dofEnabled);
    _camera->SetFocusRadius(_focusRadius);
    _camera->SetFocusDistance(_focusDistance);
    _camera->SetImagePlane(_imagePlaneOffset, _imagePlaneScale);
    Corvane::Render::MgrRender* render = runtime->GetMgrRender();
    // Without a render session there is no view to take it; the session start sets it.
    if (render->HasRenderSession()) {
        render->SetCameraInstance(_cameraInstance);
        render->SetSubRenderCameraInstance(0, _cameraInstance);
    }
    Corvane::Matrix34f frame;
    frame.CreateLookAt(Corvane::Vector3f(5.0f, 5.0f, 5.0f), Corvane::Vector3f(0.0f, 0.0f, 0.0f),
                       Corvane::Vector3f(0.0f, 0.0f, 1.0f), true);
    _cameraInstance->SetCameraToWorldMatrix(frame);
    if (_sectionPlaneOn) {
        if (!_clipPlaneShader->SetParameter(&result, "m_vPlane", _sectionPlane)) {
            HLHostError(runtime, kModule, __LINE__, &result);
            return false;
        }
        _camera->SetCameraRayModifierShader(_clipPlaneShader);
    } else {
        // The renderer's graph is incomplete without a ray modifier: a camera that only got one
        // at the host's first sync could not render what came before it (the window's first
        // frames).
        _camera->SetCameraRayModifierShader(_nullModifierShader);
    }
    return true;
}

void HLCamera::Release()
{
    if (_camera && _cameraInstance)
        _camera->RemoveCameraInstanceReference(_cameraInstance);
    delete _cameraInstance;
    _cameraInstance = nullptr;
    delete _camera;
    _camera = nullptr;
    Corvane::Effects::MgrEffects* effects = _runtime ? _runtime->GetMgrEffects() : nullptr;
    if (effects) {
        if (_clipPlaneShader)
            effects->DestroyShader(_clipPlaneShader);
        if (_nullModifierShader)
            effects->DestroyShader(_nullModifierShader);
    }
    _clipPlaneShader = nullptr;
    _nullModifierShader = nullptr;
}

void HLCamera::AfterFocusChange()
{
    if (_dofEnabled)
        MarkAutoFocusDirty();
}

bool HLCamera::SetDOFEnabled(bool enabled)
{
    _dofEnabled = enabled;
    if (_camera)
        _camera->SetDoDepthOfField(enabled);
    AfterFocusChange();
    return true;
}

bool HLCamera::SetFieldOfView(float radians)
{
    _fieldOfView = radians;
    if (_camera)
        _camera->SetFieldOfView(radians);
    AfterFocusChange();
    return true;
}

bool HLCamera::SetFocusRadius(float radius)
{
    _focusRadius = std::isfinite(radius) && radius > 0.0f ? radius : 0.0f;
    if (_camera)
        _camera->SetFocusRadius(_focusRadius);
    AfterFocusChange();
    return true;
}

bool HLCamera::SetFocusDistance(float distance)
{
    _focusDistance = distance;
    if (_camera)
        _camera->SetFocusDistance(distance);
    return true;
}

bool HLCamera::SetFormat(bool perspective, float orthoScale)
{
    const int requested = perspective ? 0 : 1;
    if (_camera) {
        if (requested != _lensMode) {
            _lensMode = requested;
            _camera->SetStandardLens(_lensMode == 0 ? Camera::kLensType_Perspective : Camera::kLensType_Orthographic);
            MarkAutoFocusDirty();
        }
        if (_lensMode == 1) {
            _orthoScale = orthoScale;
            _camera->SetOrthoScale(orthoScale, static_cast<Camera::OrthoScaleType>(0));
        }
        _camera->SetDoDepthOfField(_dofEnabled);
        _camera->SetFocusRadius(_focusRadius);
    }
    AfterFocusChange();
    return true;
}

bool HLCamera::SetImagePlane(const Corvane::Vector2f& offset, float scale)
{
    if (_lensMode == 1)
        return true;
    _imagePlaneOffset = offset;
    _imagePlaneScale = scale;
    if (_camera)
        _camera->SetImagePlane(offset * 0.5f, scale);
    AfterFocusChange();
    return true;
}

bool HLCamera::SetPosAndOrientation(const Corvane::Vector3f& eye, const Corvane::Vector3f& target,
                                    const Corvane::Vector3f& up, const HLWorldPoint& origin)
{
    if (_cameraInstance) {
        // A look-at of an eye on its target, or of points past what a float direction holds, has
        // no direction: its frame was all zeros and every pixel black. The last view stays, and
        // the warning is the one line about it (a false here would add the world's bare Error).
        const Corvane::Vector3f direction = (target - eye).Normalized();
        const bool finiteEye = std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z);
        if (!finiteEye || !(direction.LengthSquared() > 0.5f)) {
            Corvane::IMgrConsole* console = _runtime ? _runtime->GetMgrConsole() : nullptr;
            if (console)
                console->Warning("Camera view ignored: the eye (%g, %g, %g) does not look at a distinct target (%g, %g, %g)\n",
                                 origin.x + eye.x, origin.y + eye.y, origin.z + eye.z, origin.x + target.x,
                                 origin.y + target.y, origin.z + target.z);
            return true;
        }
        // An up along the view (a plan seen straight down with +Z up) says nothing of the roll,
        // and left the frame's sideways axis zero, the picture black: the last frame's up then
        // holds, else the world's Y or X axis, whichever is not along the view.
        Corvane::Vector3f upright = up;
        if (!(upright.Normalized().CrossProd(direction).LengthSquared() > 0.0f)) {
            const Corvane::Matrix34f& last = _cameraInstance->GetCameraToWorldMatrix();
            const Corvane::Vector3f candidates[] = {Corvane::Vector3f(last.m[1][0], last.m[1][1], last.m[1][2]),
                                                    Corvane::Vector3f(0.0f, 1.0f, 0.0f), Corvane::Vector3f(1.0f, 0.0f, 0.0f)};
            for (const Corvane::Vector3f& candidate : candidates) {
                upright = candidate;
                if (candidate.Normalized().CrossProd(direction).LengthSquared() > 0.0f)
                    break;
            }
        }
        Corvane::Matrix34f frame;
        frame.CreateLookAt(eye, target, upright, true);
        _cameraInstance->SetCameraToWorldMatrix(frame);
    }
    AfterFocusChange();
    return true;
}

bool HLCamera::SetSectionPlane(bool on, const Corvane::Vector4f& plane)
{
    _sectionPlane = plane;
    if (_clipPlaneShader) {
        Corvane::Result ignored;
        _clipPlaneShader->SetParameter(&ignored, "m_vPlane", plane);
    }
    if (on == _sectionPlaneOn)
        return true;
    _sectionPlaneOn = on;
    if (_camera)
        _camera->SetCameraRayModifierShader(on ? _clipPlaneShader : _nullModifierShader);
    return true;
}

void HLCamera::ClearSectionPlane()
{
    if (!_camera)
        return;
    _camera->SetCameraRayModifierShader(_nullModifierShader);
    _sectionPlaneOn = false;
}
