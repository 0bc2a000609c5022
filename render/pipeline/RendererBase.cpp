/*
 * Keeps a renderer's shader, effect, integrators and camera wired together and renders single
 * passes of a progressive frame into the frame buffer. Init builds the effect around the shader
 * and acquires the integrators the shader has parameters for; Shutdown undoes this and also runs
 * at the start of Init and in the destructor. Setters either push values into the shader at once
 * or store them until _BaseUpdate and _SetFrameParams send them. Delete listeners on the effect,
 * the camera instance and the camera drop pointers to objects that others destroy. _RenderFrame
 * picks the pixels of a pass, has _ClearUpTo clear what the frame has not cleared yet, and leaves
 * the shared context set to every pixel.
 */
#include "render/pipeline/RendererBase.h"

#include "beamkit_wrapper/IBKFrameBufferAttachment.h"
#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKTexImage2D.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "core/Matrix.h"
#include "core/Result.h"
#include "core/WaitDeadline.h"
#include "effects/shaders/IEffect.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IPrototypeShader.h"
#include "effects/shaders/IShader.h"
#include "entities/DefaultPrimitive.h"
#include "entities/ICamera.h"
#include "entities/ICameraInstance.h"
#include "entities/PrefixPrimitive.h"
#include "render/pipeline/IAdaptiveFrameSampler.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IRendererControl.h"
#include "render/sampling/IImageFilter.h"
#include "render/sampling/IIntegrator.h"
#include "render/sampling/IIntegratorInstance.h"
#include "render/sampling/IMgrIntegrators.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/ImportanceSamplerGeneric.h"

#include <algorithm>


namespace Corvane::Render {

using Effects::IShader;
using Entities::ICamera;
using Entities::ICameraInstance;

namespace {

// Used for both axes of the table that _BuildImportanceSampler fills.
constexpr int kImportanceTableSize = 128;
// Strides of fractional passes stop at 256 pixels (the runtime's largest): a coarser pass then
// renders a few more block corners than it asked for.
constexpr int kMaxFractionalStrideLog2 = 8;

}

// A constant weight without a filter makes every point of the domain equally likely.
float ImageFilterImportanceFunction::Evaluate(const Vector2f& point)
{
    return _filter ? _filter->EvalKernel(point.x, point.y) : 1.0f;
}

// The fallback of 0.5 must agree with the one in _SetFilteringParams: the offset scale there is
// the width of this square, 2 * 0.5 = 1 without a filter.
Rect2f ImageFilterImportanceFunction::GetDomain() const
{
    const float r = _filter ? _filter->GetRadius() : 0.5f;
    return Rect2f(Vector2f(-r, -r), Vector2f(r, r));
}

RendererBase::RendererBase() = default;

// The call is qualified because a derived renderer's part is already gone here; whatever a derived
// class adds, its own destructor must release.
RendererBase::~RendererBase()
{
    RendererBase::Shutdown();
}

// Messages go through "%s", so a percent sign in a shader message is not read as a format. Without
// a console they are dropped.
void RendererBase::_ConsoleMessages(const Result& result)
{
    if (!_console)
        return;
    for (const std::string& message : result.GetMessages())
        _console->Error("%s", message.c_str());
}

// A null argument is refused before Shutdown, so an earlier setup survives it. Any later failure
// returns with the members filled so far, and the next Shutdown releases them. The size, region,
// orientation and stochastic flag outlive a second Init, but the image filter does not: it lives
// in the importance function, which is made anew without one.
bool RendererBase::Init(const char* rendererEffectName, IRendererControl* control, IBeamkitContext* context,
                        IFrameBuffer* frameBuffer, Effects::IMgrEffects* effects, IMgrIntegrators* integrators)
{
    if (!rendererEffectName || !control || !context || !frameBuffer || !effects || !integrators)
        return false;
    Shutdown();
    _control = control;
    _context = context;
    _console = context->GetConsole();
    _frameBuffer = frameBuffer;
    _effects = effects;
    _integrators = integrators;

    Result result;
    _shader = effects->CreateShader(rendererEffectName, &result);
    if (!_shader) {
        _ConsoleMessages(result);
        return false;
    }
    _effect = effects->CreateEffectRenderer();
    if (!_effect)
        return false;
    _effect->SetName(rendererEffectName);
    // Shutdown removes this listener by building an equal one from the same object and method, so
    // the two places must name the same pair.
    Effects::IEffect::ListenerEffect onDelete(this, &RendererBase::_OnDeleteEffect);
    _effect->AddListenerDelete(onDelete);
    if (!_effect->SetRoot(_shader))
        return false;

    // GetParameter serves as a test of whether the shader has the parameter; a shader without it
    // is not an error.
    if (_shader->GetParameter("m_bStochasticAA"))
        _shader->SetParameter(&result, "m_bStochasticAA", _stochasticOn);

    // The importance function and sampler exist only for shaders with this parameter, and
    // SetImageFilter depends on both. No filter is set yet, so the first table is the uniform one
    // over a single pixel.
    if (_shader->GetParameter("m_hStochasticAAIntegrator")) {
        _importanceFunction = std::make_unique<ImageFilterImportanceFunction>();
        _stochasticIntegrator = integrators->AcquireIntegrator(IMgrIntegrators::Importance2D1D);
        if (!_stochasticIntegrator)
            return false;
        _stochasticIntegrator->SetName("AA_Stochastic");
        _importanceSampler = std::make_unique<ImportanceSamplerGeneric<Vector2f, float>>();
        if (!_BuildImportanceSampler())
            return false;
        if (!_stochasticIntegrator->GetIntegrator()->SetImportanceSampler(_importanceSampler.get()))
            return false;
        if (!_shader->SetParameter(&result, "m_hStochasticAAIntegrator", _stochasticIntegrator->GetIntegratorShader()))
            return false;
    }
    if (_shader->GetParameter("m_hAAIntegrator")) {
        _aaIntegrator = integrators->AcquireIntegrator(IMgrIntegrators::Rect);
        if (!_aaIntegrator)
            return false;
        _aaIntegrator->SetName("AA");
        if (!_shader->SetParameter(&result, "m_hAAIntegrator", _aaIntegrator->GetIntegratorShader()))
            return false;
    }
    // Comes after the stochastic branch because it reads the filter radius from the importance
    // function made there. Its failure does not fail Init.
    _SetFilteringParams();
    if (_shader->GetParameter("m_hDOFIntegrator")) {
        _dofIntegrator = integrators->AcquireIntegrator(IMgrIntegrators::Disc);
        if (!_dofIntegrator)
            return false;
        // Set before the parameter is tried: Shutdown releases this integrator only when the flag
        // is on, so it must be on even if the next call fails.
        _hasDOF = true;
        _dofIntegrator->SetName("DoF");
        return _shader->SetParameter(&result, "m_hDOFIntegrator", _dofIntegrator->GetIntegratorShader());
    }
    return true;
}

// The domain follows the filter: a radius of 2 gives the square from -2 to 2 on both axes, sampled
// with the same table size as a smaller one. It has to run again whenever the filter changes.
bool RendererBase::_BuildImportanceSampler()
{
    Rect2f domain = _importanceFunction->GetDomain();
    return _importanceSampler->InitFromFunction(_importanceFunction.get(), domain, kImportanceTableSize,
                                                kImportanceTableSize);
}

// Listeners go first, so that nothing destroyed below calls back into a half-dismantled renderer.
// The effect goes before the shader that is its root, and the integrators before the sampler they
// point to. Released pointers become null, so a second call finds nothing to release.
void RendererBase::Shutdown()
{
    if (_effect) {
        Effects::IEffect::ListenerEffect onDelete(this, &RendererBase::_OnDeleteEffect);
        _effect->RemoveListenerDelete(onDelete);
    }
    _RemoveCameraInstanceListeners(_cameraInstance);
    _RemoveCameraListeners(_camera);
    if (_effects) {
        if (_effect)
            _effects->DestroyEffectRenderer(_effect);
        if (_shader)
            _effects->DestroyShader(_shader);
    }
    _effect = nullptr;
    _shader = nullptr;
    if (_integrators) {
        if (_aaIntegrator)
            _integrators->ReleaseIntegrator(_aaIntegrator);
        if (_stochasticIntegrator)
            _integrators->ReleaseIntegrator(_stochasticIntegrator);
        if (_dofIntegrator && _hasDOF)
            _integrators->ReleaseIntegrator(_dofIntegrator);
    }
    _aaIntegrator = _stochasticIntegrator = _dofIntegrator = nullptr;
    _hasDOF = false;
    // The stochastic integrator kept only a pointer to the sampler; it is released above.
    _importanceSampler.reset();
    _importanceFunction.reset();
    _context = nullptr;
    _frameBuffer = nullptr;
    // A later frame buffer could be allocated at the same addresses; forgetting the old storage
    // makes its first pass clear it whole.
    _clearedWhole.clear();
    _console = nullptr;
    _sampler = nullptr;
    _toneMap = nullptr;
    _control = nullptr;
    _cameraInstance = nullptr;
    _camera = nullptr;
}

// The shader gets the context's null primitive when there is no prefix, and the flag set last
// tells it whether the primitive counts.
bool RendererBase::Activate(Entities::PrefixPrimitive* prefix)
{
    if (!_effect || !_context || !_shader)
        return false;
    _reference = _effect->CreateReference(_context->TheNullPrimitive());
    if (!_reference)
        return false;
    Result result;
    const IBKPrimitive* primitive = prefix ? prefix->GetIBKPrimitive() : _context->TheNullPrimitive();
    if (!_shader->SetParameter(&result, "m_hPrefixPrimitive", primitive))
        return false;
    return _shader->SetParameter(&result, "m_bSetPrefixPrimitive", prefix != nullptr);
}

// Without an effect there is no reference left to destroy, since _OnDeleteEffect drops both
// together; that counts as success.
bool RendererBase::Deactivate()
{
    if (!_effect)
        return true;
    if (_reference)
        _effect->DestroyReference(_reference);
    _reference = nullptr;
    return true;
}

// One lock spans both the attempt and the way back, so a holder of the render lock does not see
// the size in between. Going from 800x600 to a size that fails calls resize twice, the second time
// with 800x600. There is no way back on the first sizing, when the old size is 0x0, or when the
// size did not change.
bool RendererBase::SetRenderResolution(int width, int height, bool)
{
    const bool locked = _control && _control->AcquireRenderLock(kWaitWithoutLimit);
    // The steps run in order and stop at the first failure: the frame buffer, then the sampler,
    // then the tone map. The new size is stored first, whatever the outcome, which is why a failed
    // call needs a second one to put the old numbers back.
    const auto resize = [&](int w, int h) {
        _width = w;
        _height = h;
        bool ok = true;
        if (_frameBuffer && !_frameBuffer->Resize(w, h))
            ok = false;
        if (ok && _sampler && !_sampler->Init(_context, w, h))
            ok = false;
        if (ok && _toneMap)
            _toneMap->InitSession(w, h);
        return ok;
    };
    const int oldWidth = _width;
    const int oldHeight = _height;
    const bool ok = resize(width, height);
    // A size the memory cannot hold leaves the renderer whole at the size it had, not half made at
    // the new one, where every later pass would fail (and the caller, told of the failure, keeps
    // the old size and would not ask for it again).
    if (!ok && oldWidth > 0 && oldHeight > 0 && (oldWidth != width || oldHeight != height)) {
        const bool restored = resize(oldWidth, oldHeight);
        if (_console)
            _console->Error("The picture could not be made %dx%d%s\n", width, height,
                            restored ? "; it keeps its size" : ", nor its size before");
    }
    if (locked)
        _control->ReleaseRenderLock();
    // Still false when the old size was restored, because the size asked for is not in place.
    return ok;
}

// Both corners are inclusive: in a 640x480 frame x1 may be at most 639 and y1 at most 479. A
// refused region leaves the former one in force. When disabling, the corners are stored unchecked,
// and GetViewport does not read them while the flag is off.
bool RendererBase::SetRenderRegion(bool enabled, int x0, int y0, int x1, int y1)
{
    if (enabled && (x0 < 0 || y0 < 0 || x1 >= _width || y1 >= _height || x1 < x0 || y1 < y0))
        return false;
    _regionEnabled = enabled;
    _x0 = x0;
    _y0 = y0;
    _x1 = x1;
    _y1 = y1;
    return true;
}

// The corners are checked again because the frame may have shrunk since the region was set.
// Inclusive corners need the + 1: x0 = 10 and x1 = 19 give a width of 10.
Vector4i RendererBase::GetViewport() const
{
    if (_regionEnabled && _x0 >= 0 && _y0 >= 0 && _x1 < _width && _y1 < _height && _x0 <= _x1 && _y0 <= _y1)
        return Vector4i(_x0, _y0, _x1 - _x0 + 1, _y1 - _y0 + 1);
    return Vector4i(0, 0, _width, _height);
}

// Only stored; the shader sees a change when _SetFrameParams next runs.
void RendererBase::SetRenderOrientation(bool flipX, bool flipY)
{
    _flipX = flipX;
    _flipY = flipY;
}

// The old instance and camera lose their listeners before the pointers change, otherwise they
// would go on calling this renderer. Null detaches and succeeds. An instance without a camera
// answers false but stays attached, and a camera it gets later arrives through _OnCameraSet.
bool RendererBase::SetCameraInstance(ICameraInstance* instance)
{
    _RemoveCameraInstanceListeners(_cameraInstance);
    _RemoveCameraListeners(_camera);
    _cameraInstance = instance;
    _camera = nullptr;
    if (!instance)
        return true;
    ICameraInstance::Listener onDelete(this, &RendererBase::_OnCameraInstanceDelete);
    ICameraInstance::Listener onSet(this, &RendererBase::_OnCameraSet);
    // Both listeners are added even when the first one fails.
    const bool deleteAdded = instance->AddListenerDelete(onDelete);
    const bool setAdded = instance->AddListenerCameraSet(onSet);
    const bool added = deleteAdded && setAdded;
    // _SetCamera stands first in the condition so that the camera is taken even when adding a
    // listener failed.
    return _SetCamera(instance->GetCamera()) && added;
}

// Removing the listeners first keeps them from being registered twice when the same camera is set
// again. A null camera is stored too, and answers false.
bool RendererBase::_SetCamera(ICamera* camera)
{
    _RemoveCameraListeners(_camera);
    _camera = camera;
    if (!camera)
        return false;
    ICamera::Listener onDelete(this, &RendererBase::_OnCameraDelete);
    ICamera::Listener onLens(this, &RendererBase::_OnLensChanged);
    camera->AddListenerDelete(onDelete);
    camera->AddListenerLensChanged(onLens);
    return true;
}

// The listeners are rebuilt from the same object and methods that SetCameraInstance used; a
// listener added there must be removed here as well.
void RendererBase::_RemoveCameraInstanceListeners(ICameraInstance* instance)
{
    if (!instance)
        return;
    ICameraInstance::Listener onDelete(this, &RendererBase::_OnCameraInstanceDelete);
    ICameraInstance::Listener onSet(this, &RendererBase::_OnCameraSet);
    instance->RemoveListenerDelete(onDelete);
    instance->RemoveListenerCameraSet(onSet);
}

void RendererBase::_RemoveCameraListeners(ICamera* camera)
{
    if (!camera)
        return;
    ICamera::Listener onDelete(this, &RendererBase::_OnCameraDelete);
    ICamera::Listener onLens(this, &RendererBase::_OnLensChanged);
    camera->RemoveListenerDelete(onDelete);
    camera->RemoveListenerLensChanged(onLens);
}

// The camera is dropped along with its instance, so _BaseUpdate then refuses to go on until a new
// instance is set.
bool RendererBase::_OnCameraInstanceDelete(ICameraInstance* instance)
{
    if (instance == _cameraInstance) {
        // An instance that is shut down rather than destroyed fires again later, maybe after this
        // renderer is gone: stop listening to it.
        _RemoveCameraInstanceListeners(instance);
        _RemoveCameraListeners(_camera);
        _camera = nullptr;
        _cameraInstance = nullptr;
    }
    return true;
}

// The new lens is not sent from here; _BaseUpdate sends it. An instance whose camera was taken
// away leaves _camera null and still answers true.
bool RendererBase::_OnCameraSet(ICameraInstance* instance)
{
    if (!instance)
        return false;
    _SetCamera(instance->GetCamera());
    return true;
}

bool RendererBase::_OnCameraDelete(ICamera* camera)
{
    if (camera == _camera) {
        // Likewise for a camera that is shut down and destroyed later.
        _RemoveCameraListeners(camera);
        _camera = nullptr;
    }
    return true;
}

// Sends the new lens at once rather than waiting for _BaseUpdate. Without a shader there is
// nothing to update, which is no failure.
bool RendererBase::_OnLensChanged(ICamera* camera)
{
    if (!_shader || !camera)
        return true;
    Result result;
    if (!_shader->SetParameter(&result, "m_hLens", camera->GetLensShader())) {
        _ConsoleMessages(result);
        return false;
    }
    return true;
}

// Covers an effect destroyed by someone else: the reference was made from it, so both pointers go,
// and Shutdown and Deactivate then leave them alone.
bool RendererBase::_OnDeleteEffect(Effects::IEffect* effect)
{
    if (effect == _effect) {
        _effect = nullptr;
        _reference = nullptr;
    }
    return true;
}

// A refused null leaves the shader with the environment it had.
bool RendererBase::SetEnvironment(const Entities::DefaultPrimitive* environment)
{
    if (!_shader)
        return false;
    if (!environment) {
        if (_console)
            _console->Error("RendererBase::SetEnvironment() refused a NULL environment\n");
        return false;
    }
    Result result;
    return _shader->SetParameter(&result, "m_hEnvironment",
                                 static_cast<const IBKPrimitive*>(environment->GetIBKPrimitive()));
}

// The flag is kept even before Init, which passes it to the shader once there is one.
void RendererBase::SetStochasticFilteringOn(bool on)
{
    _stochasticOn = on;
    _SetFilteringParams();
}

// The filter is not owned and must stay alive while it is set, since its kernel and radius are
// read again later. Filters are compared by pointer: setting the same object again does not
// rebuild the table, even if its radius has changed.
void RendererBase::SetImageFilter(IImageFilter* filter)
{
    if (!_importanceFunction || !_importanceSampler) {
        CORVANE_ASSERT_FAIL("Renderer needs to be initialized first");
        return;
    }
    if (filter == _importanceFunction->GetFilter())
        return;
    _importanceFunction->SetFilter(filter);
    if (_stochasticIntegrator) {
        // The table is rebuilt in place before the integrator is invalidated. The integrator keeps
        // its pointer to the sampler, so it need not be given again.
        _BuildImportanceSampler();
        _stochasticIntegrator->Invalidate();
        _SetFilteringParams();
    }
}

IImageFilter* RendererBase::GetImageFilter() const
{
    return _importanceFunction ? _importanceFunction->GetFilter() : nullptr;
}

// The scale is the width of the filter's square: a radius of 1.5 gives 3, no filter gives 1, and
// with stochastic filtering off it is 1 whatever the filter. It must match the domain the
// importance sampler was built for.
bool RendererBase::_SetFilteringParams()
{
    if (!_shader || !_effects)
        return false;
    Result result;
    float scale = 1.0f;
    if (_shader->GetParameter("m_frameCoordOffsetScale")) {
        if (_stochasticOn) {
            if (!_importanceFunction)
                return false;
            IImageFilter* filter = _importanceFunction->GetFilter();
            scale = 2.0f * (filter ? filter->GetRadius() : 0.5f);
        }
        if (!_shader->SetParameter(&result, "m_frameCoordOffsetScale", scale)) {
            _ConsoleMessages(result);
            return false;
        }
    }
    // The shading state gets the same scale as the renderer shader, or 1 when the shader has no
    // such parameter. A missing prototype fails the call, while a refused value is only reported.
    Effects::IPrototypeShader* state = _effects->GetPrototypeShader("ShadingState", &result);
    if (!state) {
        _ConsoleMessages(result);
        return false;
    }
    if (!state->SetParameter("m_frameCoordOffsetScale", scale) && _console)
        _console->Error("Failed to set the Frame coord offset scale.\n");
    if (_shader->GetParameter("m_bStochasticAA"))
        _shader->SetParameter(&result, "m_bStochasticAA", _stochasticOn);
    return true;
}

// Brings the shader up to date with the camera. The checks run from the shader to the instance to
// the camera, and only the first failure is reported; nothing is sent to the shader until all have
// passed.
bool RendererBase::_BaseUpdate()
{
    const char* failure = nullptr;
    if (!_shader)
        failure = "RendererBase::_BaseUpdate() renderer shader is NULL\n";
    else if (!_cameraInstance)
        failure = "RendererBase::_BaseUpdate() camera instance is NULL\n";
    else if (!_camera)
        failure = "RendererBase::_BaseUpdate() camera is NULL\n";
    if (!failure) {
        // A negative size is raised to 0 before the cast, as -1 would otherwise become a huge
        // unsigned number. The dimensions are set before Update, and the lens shader is asked for
        // after it.
        _camera->SetRenderDimensions(static_cast<unsigned>(std::max(_width, 0)),
                                     static_cast<unsigned>(std::max(_height, 0)));
        if (!_camera->Update())
            failure = "RendererBase::_BaseUpdate() camera failed to update\n";
        else if (!_camera->GetLensShader())
            failure = "RendererBase::_BaseUpdate() camera has no lens shader\n";
    }
    if (failure) {
        if (_console)
            _console->Error("%s", failure);
        return false;
    }
    Result result;
    _shader->SetParameter(&result, "m_hLens", _camera->GetLensShader());
    if (IShader* modifier = _camera->GetCameraRayModifierShader())
        _shader->SetParameter(&result, "m_hRayModifier", modifier);
    const Matrix34f& world = _cameraInstance->GetCameraToWorldMatrix();
    _shader->SetParameter(&result, "m_mCameraWorld3", Matrix33f(world));
    _shader->SetParameter(&result, "m_mCameraWorld4", Matrix44f(world));
    ICamera::ClipMode mode{};
    float nearDistance = 0, farDistance = 0;
    _camera->GetClipping(mode, nearDistance, farDistance);
    _shader->SetParameter(&result, "m_eCameraClipMode", static_cast<int>(mode));
    _shader->SetParameter(&result, "m_fCameraClipNear", nearDistance);
    _shader->SetParameter(&result, "m_fCameraClipFar", farDistance);
    // The single calls above are not checked; they share one Result, and any message in it fails
    // the whole update.
    if (!result.GetMessages().empty()) {
        if (_console) {
            _console->Error("RendererBase::_BaseUpdate() error setting renderer shader parameters:\n");
            _ConsoleMessages(result);
        }
        return false;
    }
    return true;
}

// Taking the caller's result lets it be chained after other steps: with false the shader is not
// touched, so it may even be null then. The defaults, flipX off and flipY on, give the orientation
// (1, -1). The size is that of the whole frame even with a region, which reaches the context as
// the viewport instead.
bool RendererBase::_SetFrameParams(bool ok)
{
    Result result;
    ok = ok && _shader->SetParameter(&result, "m_vFrameOrientation",
                                     Vector2f(_flipX ? -1.0f : 1.0f, _flipY ? -1.0f : 1.0f));
    ok = ok && _shader->SetParameter(&result, "m_vFrameSize", Vector2i(_width, _height));
    ok = ok && _shader->SetParameter(&result, "m_vFrameOffset", Vector2i(0, 0));
    return ok;
}

// The size is part of the key because new storage may land on the old address: 100x50 and 50x100
// need the same memory. A null attachment adds two zeros, so the entries after it keep their
// places. Two attachments give 3 + 2 * 2 = 7 numbers.
std::vector<uintptr_t> RendererBase::_FrameBufferStorage() const
{
    std::vector<uintptr_t> storage{reinterpret_cast<uintptr_t>(_frameBuffer),
                                   static_cast<uintptr_t>(_frameBuffer->GetWidth()),
                                   static_cast<uintptr_t>(_frameBuffer->GetHeight())};
    for (int i = 0; i < _frameBuffer->GetNumAttachments(); ++i) {
        IBKFrameBufferAttachment* attachment = _frameBuffer->GetAttachment(i);
        storage.push_back(reinterpret_cast<uintptr_t>(attachment));
        storage.push_back(reinterpret_cast<uintptr_t>(attachment ? attachment->GetClientBuffer() : nullptr));
    }
    return storage;
}

// Strides must be powers of two, or the halving below would miss pixels. On success the context is
// back at every pixel; after a failure the caller has to reset it.
bool RendererBase::_ClearUpTo(int stride)
{
    if (_clearedStride == 0) {
        // A fractional first pass clears its own grid alone; the finer passes after it clear the
        // rest before they render into it, so a frame clears every pixel once.
        const bool ok = stride == 1 || _context->SetPixelSubset(stride, 0, 0);
        if (ok)
            _frameBuffer->Clear();
        _clearedStride = stride;
        return ok && (stride == 1 || _context->SetPixelSubset(1, 0, 0));
    }
    // The grid of a larger stride is contained in that of a smaller one, so a finer or equal grid
    // already covers this pass.
    if (_clearedStride <= stride)
        return true;
    // Halve the cleared grid until it is this pass's: the grid of half the stride is the cleared
    // one and three grids of the same stride shifted by half of it.
    while (_clearedStride > stride) {
        // Going from 8 to 2, each 8x8 block starts with 1 cleared pixel. The first round adds 3 at
        // (4,0), (0,4) and (4,4), giving the 4 pixels of stride 4; the second adds 3 * 4 = 12,
        // giving the 16 of stride 2. No pixel is cleared twice.
        const int half = _clearedStride / 2;
        for (auto [x, y] : {std::pair{half, 0}, {0, half}, {half, half}}) {
            if (!_context->SetPixelSubset(_clearedStride, x, y))
                return false;
            _frameBuffer->Clear();
        }
        _clearedStride = half;
    }
    return _context->SetPixelSubset(1, 0, 0);
}

// Negative passes are fractional: -3 samples with a stride of 8, -10 is held at 256, and passes
// from 0 up use 1. A stop during rendering answers kNotRendered, while failures answer kStopFrame.
// A null sampler means no mask, whatever _sampler holds.
IRenderer::RenderResult RendererBase::_RenderFrame(bool firstPass, IAdaptiveFrameSampler* sampler, int pass,
                                                   int maxPasses, double& renderMs)
{
    renderMs = 0;
    if (!_context || !_frameBuffer)
        return kStopFrame;
    // The region is checked against the frame as it is now: a resize since it was set must not
    // leave the viewport outside the frame.
    const Vector4i viewport = GetViewport();
    // The first pass sets the viewport even if it looks unchanged, because another renderer may
    // have set its own on the shared context since.
    if (firstPass || viewport != _viewport) {
        _context->SetViewport(viewport.x, viewport.y, viewport.z, viewport.w);
        _viewport = viewport;
    }
    // Only the pixels this pass samples run at all, so a pass costs its share of the pixels: a
    // fractional pass -p the top-left pixel of every 2^p x 2^p block, and with an adaptive
    // sampler the pixels whose control byte is not 0. The context goes back to every pixel after
    // the pass: other renderers and region renders share it.
    const int stride = pass < 0 ? 1 << std::min(-pass, kMaxFractionalStrideLog2) : 1;
    // The pass's clears are done by its frame as it writes its samples, not by sweeps over the
    // attachments of their own (each a wait for every worker); whatever the frame did not do is
    // done when this goes, on every way out.
    struct ClearsWithFrame
    {
        IBeamkitContext* context;
        ~ClearsWithFrame() { context->SetClearsWithNextFrame(false); }
    } clearsWithFrame{_context};
    // Turned on after the guard exists, so every return below turns it off again.
    _context->SetClearsWithNextFrame(true);
    if (firstPass) {
        _clearedStride = 0;
        std::vector<uintptr_t> storage = _FrameBufferStorage();
        // With changed storage the stride becomes 1, and _ClearUpTo below then finds nothing left
        // to do, even for a fractional pass. With known storage it stays 0, and _ClearUpTo clears
        // only the grid of this pass.
        if (storage != _clearedWhole) {
            _frameBuffer->Clear();
            _clearedStride = 1;
            _clearedWhole = std::move(storage);
        }
        if (sampler)
            sampler->InitPassSequence(1);
    }
    // From the clears on, a pass that does not end leaves the frame buffer in part cleared and in
    // part rendered: readers are told, until the next pass is recorded.
    if (!_ClearUpTo(stride)) {
        _context->SetPixelSubset(1, 0, 0);
        _frameBuffer->MarkPassUnfinished();
        return kStopFrame;
    }
    IBKTexImage2D* mask = sampler ? sampler->PrepareControls(pass >= kAdaptiveProgramFirstPass) : nullptr;
    // A full pass without a mask leaves the context as it is, so nothing has to be put back after
    // it.
    const bool subset = stride > 1 || mask;
    if (subset && (!_context->SetPixelSubset(stride, 0, 0) || !_context->SetPixelMask(mask))) {
        _context->SetPixelSubset(1, 0, 0);
        _context->SetPixelMask(nullptr);
        _frameBuffer->MarkPassUnfinished();
        return kStopFrame;
    }
    const auto start = _Clock::now();
    const IBeamkitContext::BKRenderFrameStatus status = _context->RenderFrame();
    renderMs = _MillisecondsSince(start);
    // Put back before the status is looked at, so a stopped or failed render does not leave the
    // subset or mask behind.
    if (subset) {
        _context->SetPixelSubset(1, 0, 0);
        _context->SetPixelMask(nullptr);
    }
    if (status != IBeamkitContext::kRenderFrame_Rendered) {
        _frameBuffer->MarkPassUnfinished();
        return status == IBeamkitContext::kRenderFrame_Stopped ? kNotRendered : kStopFrame;
    }
    // Reached only by a finished pass, so the recorded pass number stands for a picture that is
    // whole at that level.
    _frameBuffer->SetPassInfo(pass, maxPasses);
    return kRendered;
}

}
