/*
 * Builds a frame buffer, an optional adaptive sampler, a multi-pass renderer and its controller,
 * connects them and forwards the caller's settings. Frames are started through the controller,
 * whose render thread calls back into the View's own listener before each pass. Sub-renders are
 * single-pass renderers with frame buffers of their own, added to the same controller and
 * addressed by their index in _subRenders. The View keeps size, region and sub-render settings
 * itself, because SetRenderStyle needs them to set up a new renderer and controller. Tone map,
 * image filter, display and display modes belong to the caller and are never deleted here.
 */
#include "render/pipeline/View.h"

#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "core/WaitDeadline.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/PrefixPrimitive.h"
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"
#include "render/pipeline/FrameBufferDisplayDataServer.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IFrameBufferDisplay.h"
#include "render/pipeline/IRenderStatusWindow.h"
#include "render/pipeline/IRenderer.h"
#include "render/pipeline/MgrRender.h"
#include "render/sampling/IImageFilter.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/IToneMapBackground.h"
#include "render/sampling/MgrIntegrators.h"

#include <cstdio>
#include <new>
#include <string>

namespace Corvane::Render {

namespace {

struct SubRenderKind
{
    const char* label;
    const char* rendererEffect;
    const char* prefixShader; // null: none
    // Names the frame buffer's output; AddSubRender assigns the same name to attachment index 0.
    const char* output;
};

// Indexed directly by SubRenderType, so the rows must stay in the order of that enumeration.
const SubRenderKind kSubRenderKinds[] = {
    {"Auto Focus", "RendererSinglePass", "PrefixSurfaceDepth", "o_depth"},
    {"IBL Bake", "RendererTextureBake", nullptr, "o_color"},
    {"Spunk Gargle Wee-Wee", "RendererSpunkGargleWeeWee", nullptr, "o_spunk"},
};

}

void ViewRendererCallback::PreRenderPass(bool isInitialPass, int passNum)
{
    // A frame begins (a start or a restart): work the tone map does beside the passes for the
    // last frame stops now rather than at the new frame's first display refresh.
    if (isInitialPass && _view->_renderer) {
        // The cast gives null for a missing tone map and for one without background work; both are
        // skipped.
        if (auto* background = dynamic_cast<IToneMapBackground*>(_view->_renderer->GetToneMap()))
            background->AbandonBackgroundWork();
    }
    if (_view->_filteringMethod != IView::kFiltering_Auto)
        return;
    // Auto mode is decided anew for each pass. With a switch pass of 4, all passes below 4, the
    // negative fractional ones included, use state 1 (stochastic), and pass 4 onwards use state 0
    // (frame buffer filter).
    if (!_view->_ApplyFilteringState(passNum < _view->_autoSwitchPass ? 1 : 0))
        _view->_Error("Filtering state update failed\n");
}

View::View() = default;

View::~View()
{
    Shutdown();
}

void View::_Error(const char* text)
{
    // _console is null before Init and after Shutdown, so messages from those times go to the
    // global console. Passing the text through "%s" keeps a percent sign in it from being read as
    // a format.
    IMgrConsole* console = _console ? _console : GetMgrConsole();
    console->Error("%s", text);
}

bool View::Init(IMgrConsole* console, MgrRender* renderManager, int width, int height, RenderStyle renderStyle,
                AFStyle afStyle, IToneMap* toneMap)
{
    if (!renderManager)
        return false;
    return _Init(console, renderManager->GetBeamkitContext(), renderManager->GetMgrEffects(),
                 renderManager->GetMgrIntegrators(), width, height, renderStyle, afStyle, toneMap);
}

bool View::_Init(IMgrConsole* console, IBeamkitContext* context, Effects::IMgrEffects* effects,
                 IMgrIntegrators* integrators, int width, int height, RenderStyle renderStyle, AFStyle afStyle,
                 IToneMap* toneMap)
{
    // Releases what an earlier Init built. It also clears the pointers assigned below, so it has
    // to come before them.
    Shutdown();
    // These four are borrowed: Shutdown sets them to null without deleting them.
    _console = console;
    _context = context;
    _effects = effects;
    _integrators = integrators;

    // A failure from here on leaves the pieces built so far in the members; the next Init or the
    // destructor releases them through Shutdown.
    _frameBuffer = CreateFrameBuffer();
    if (!_frameBuffer) {
        _Error("Error creating FrameBuffer\n");
        return false;
    }
    if (!_frameBuffer->Init(console, context, width, height, "o_color")) {
        _Error("Error initializing FrameBuffer\n");
        return false;
    }
    _regionEnabled = false;
    _x0 = _y0 = _x1 = _y1 = 0;
    _width = width;
    _height = height;
    _toneMap = toneMap;
    // Needs _width and _height, which the sampler's Init reads, so it follows their assignment.
    if (!_CreateAdaptiveFrameSampler(afStyle)) {
        _Error("Error initializing adaptive frame sampler\n");
        return false;
    }
    if (!_CreateRendererAndControl(renderStyle)) {
        _Error("Error initializing renderer components\n");
        return false;
    }
    if (!_renderer->SetRenderResolution(width, height, false)) {
        _Error("Error setting render resolution\n");
        return false;
    }
    if (!_renderer->SetRenderRegion(_regionEnabled, _x0, _y0, _x1, _y1)) {
        _Error("Error setting render region\n");
        return false;
    }
    // Null unless the style is kAFStyle_NSucceed; the renderer then runs without adaptive
    // sampling.
    _renderer->SetAdaptiveFrameSampler(_sampler);
    _renderer->SetToneMap(toneMap);
    return true;
}

// Renderer and controller go first, since they use the frame buffer and the sampler and the render
// thread also draws the sub-renders. Each pointer is set to null once released, so a second call
// finds nothing left to free.
void View::Shutdown()
{
    _DestroyRendererAndControl();
    _DestroySubRenders();
    if (_frameBuffer)
        _frameBuffer->DeleteThis();
    _frameBuffer = nullptr;
    delete _sampler;
    _sampler = nullptr;
    _afStyle = kAFStyle_None;
    _console = nullptr;
    _context = nullptr;
    _effects = nullptr;
    _integrators = nullptr;
    _toneMap = nullptr;
}

void View::_DestroyRendererAndControl()
{
    // The controller goes first: deleting it ends its render thread, also on a thread that holds
    // the render lock (where its Shutdown is refused), so nothing it renders with is gone under it.
    if (_control)
        _control->UnRegisterNotifyCallback(_ownListener);
    // The controller calls its listeners from a copy of the list, so a notification already under
    // way can reach the own listener even after it was unregistered. The listener is therefore
    // deleted only once the controller is gone.
    delete _control;
    delete _ownListener;
    _ownListener = nullptr;
    if (_renderer)
        _renderer->Shutdown();
    delete _renderer;
    _control = nullptr;
    _multiPassControl = nullptr;
    _renderer = nullptr;
}

// Each entry owns its prefix primitive, renderer and frame buffer. The frame buffer goes last
// because the renderer was initialised with it. The prefix is null for kinds that have no prefix
// shader.
void View::_DestroySubRenders()
{
    for (SubRender& entry : _subRenders) {
        if (entry.prefix) {
            entry.prefix->Shutdown();
            delete entry.prefix;
        }
        if (entry.renderer) {
            entry.renderer->Shutdown();
            delete entry.renderer;
        }
        if (entry.frameBuffer)
            entry.frameBuffer->DeleteThis();
    }
    _subRenders.clear();
}

// Deletes the current sampler at once, so the renderer and the display must have let go of it
// before the call. Any style other than kAFStyle_NSucceed succeeds with _sampler left null.
bool View::_CreateAdaptiveFrameSampler(AFStyle style)
{
    delete _sampler;
    _sampler = nullptr;
    _afStyle = style;
    if (style != kAFStyle_NSucceed)
        return true;
    _sampler = new (std::nothrow) AdaptiveFrameSamplerNSucceed();
    if (!_sampler) {
        _Error("Error creating adaptive frame sampler\n");
        return false;
    }
    return _sampler->Init(_context, _width, _height);
}

// Both styles share the same renderer class and controller; only the effect name passed to the
// renderer's Init differs.
bool View::_CreateRendererAndControl(RenderStyle style)
{
    _renderStyle = style;
    const char* effectName;
    switch (style) {
    case kRenderStyle_MultiPass:
        effectName = "RendererMultiPass";
        break;
    case kRenderStyle_TextureBake:
        effectName = "RendererTextureBake";
        break;
    default:
        _Error("Invalid rendering style\n");
        return false;
    }
    _renderer = CreateStdRenderer(IRenderer::kMultiPass);
    if (!_renderer) {
        _Error(style == kRenderStyle_MultiPass ? "Failed to create multi-pass Renderer\n"
                                               : "Failed to create texturebake Renderer\n");
        return false;
    }
    _control = CreateStdRendererControl(IRendererControl::kMultiPassControl);
    if (!_control) {
        _Error("Failed to create multi-pass Renderer controller\n");
        return false;
    }
    // A second view of the same object, for the pass settings that the general interface lacks.
    // Ownership stays with _control, so _multiPassControl is never deleted.
    _multiPassControl = dynamic_cast<IRendererControlMultiPass*>(_control);
    if (!_multiPassControl) {
        _Error("Failed to get multi-pass interface from Renderer Controller\n");
        return false;
    }
    // The two refer to each other: the renderer receives the controller's pointer first, then the
    // controller receives the initialised renderer. The listener is added only when both have
    // succeeded.
    if (!_renderer->Init(effectName, _control, _context, _frameBuffer, _effects, _integrators) ||
        !_control->Init(_renderer, _context, _effects))
        return false;
    _ownListener = new ViewRendererCallback(this);
    _control->RegisterNotifyCallback(_ownListener);
    return true;
}

bool View::RenderFrame(bool paused)
{
    if (!_multiPassControl)
        return false;
    _multiPassControl->RenderFrame(paused);
    return true;
}

// Ends the render thread only, through the controller's ShutdownRenderThread; ShutdownRenderer
// below shuts down the controller itself.
void View::StopRenderer()
{
    if (_multiPassControl)
        _multiPassControl->StopRenderer();
}

void View::ShutdownRenderer()
{
    if (_control)
        _control->Shutdown();
}

void View::RequireRestart(bool wakeIdle)
{
    if (_control)
        _control->RequireRestart(wakeIdle);
}

void View::PauseRenderer()
{
    if (_control)
        _control->Pause();
}

void View::ResumeRenderer()
{
    if (_control)
        _control->Resume();
}

// False when there is no controller as well as when the lock was not obtained. Only a call that
// returned true may be paired with ReleaseRenderLock.
bool View::AcquireRenderLock(unsigned long milliseconds)
{
    return _control && _control->AcquireRenderLock(milliseconds);
}

void View::ReleaseRenderLock()
{
    if (_control)
        _control->ReleaseRenderLock();
}

bool View::RegisterNotifyCallback(IRendererControlNotifyCallback* callback)
{
    return _control && _control->RegisterNotifyCallback(callback);
}

bool View::UnRegisterNotifyCallback(IRendererControlNotifyCallback* callback)
{
    return _control && _control->UnRegisterNotifyCallback(callback);
}

// The style is fixed when the renderer is initialised, so a change means a new renderer and
// controller. Whatever has to survive is first read out of the old objects, then those are
// destroyed, and the new ones are given the same resolution, region, sampler, tone map, camera,
// sub-renders and listeners.
bool View::SetRenderStyle(RenderStyle style)
{
    if (style == _renderStyle && _renderer && _control)
        return true;
    // The caller's listeners move to the new controller in their order, after the new own one.
    std::vector<IRendererControlNotifyCallback*> kept;
    if (_control) {
        while (IRendererControlNotifyCallback* head = _control->GetHeadNotifyCallback()) {
            // Without this exit a head that cannot be unregistered would be returned again and
            // again.
            if (!_control->UnRegisterNotifyCallback(head))
                break;
            // The own listener is left out, since _CreateRendererAndControl makes and registers a
            // new one.
            if (head != _ownListener)
                kept.push_back(head);
        }
    }
    Entities::ICameraInstance* camera = _renderer ? _renderer->GetCameraInstance() : nullptr;
    // The sub-renders were made for the old controller (their renderers take its render lock):
    // they are made again for the new one, with the same indices and settings.
    std::vector<SubRender> subRenders = _subRenders;
    // The copied entries hold pointers that are dead after _DestroySubRenders; from then on only
    // their type, size and region are read. Dirty flags and cameras live in the old controller and
    // renderers, so they are collected now.
    std::vector<bool> dirty;
    std::vector<Entities::ICameraInstance*> subCameras;
    for (size_t i = 0; i < subRenders.size(); ++i) {
        dirty.push_back(_control && _control->GetSubRendererDirty(static_cast<int>(i)));
        subCameras.push_back(subRenders[i].renderer ? subRenders[i].renderer->GetCameraInstance() : nullptr);
    }
    if (_control)
        _control->Shutdown();
    _DestroySubRenders();
    _DestroyRendererAndControl();

    if (!_CreateRendererAndControl(style))
        return false;
    if (!_renderer->SetRenderResolution(_width, _height, false) ||
        !_renderer->SetRenderRegion(_regionEnabled, _x0, _y0, _x1, _y1))
        return false;
    _renderer->SetAdaptiveFrameSampler(_sampler);
    _renderer->SetToneMap(_toneMap);
    _renderer->SetCameraInstance(camera);
    for (size_t i = 0; i < subRenders.size(); ++i) {
        const SubRender& old = subRenders[i];
        int index = -1;
        // The stored size is passed on as it is, negative values included, so the sub-render goes
        // on following the View. The list was emptied, so the new indices count up from 0 and
        // match i.
        if (!AddSubRender(old.type, old.width, old.height, index))
            return false;
        const int at = static_cast<int>(i);
        if (old.regionEnabled)
            SetSubRenderRenderRegion(at, old.regionEnabled, old.x0, old.x1, old.y0, old.y1);
        if (subCameras[i])
            SetSubRenderCameraInstance(at, subCameras[i]);
        // Set for both values, so the new sub-render takes over the old flag whatever state it
        // starts in.
        SetSubRenderDirty(at, dirty[i]);
    }
    for (IRendererControlNotifyCallback* callback : kept)
        _control->RegisterNotifyCallback(callback);
    return true;
}

// With a renderer the new size goes through it; without one the frame buffer is resized directly.
// The size is stored only after every resize has succeeded, so a failed call can be repeated and
// is not taken for unchanged.
bool View::SetRenderResolution(int width, int height)
{
    if (width == _width && height == _height)
        return true;
    if (_renderer) {
        if (!_renderer->SetRenderResolution(width, height, false))
            return false;
    } else if (!_frameBuffer || !_frameBuffer->Resize(width, height)) {
        return false;
    }
    for (SubRender& entry : _subRenders) {
        // A negative dimension marks a sub-render that follows the View: one added with -1, -1
        // goes from 640x480 to 800x600 along with it, while one added as 64x64 keeps its size.
        if ((entry.width < 0 || entry.height < 0) && !entry.renderer->SetRenderResolution(width, height, false))
            return false;
    }
    _width = width;
    _height = height;
    return true;
}

bool View::SetRenderRegion(bool enabled, int x0, int y0, int x1, int y1)
{
    if (enabled == _regionEnabled && x0 == _x0 && y0 == _y0 && x1 == _x1 && y1 == _y1)
        return true;
    if (!_renderer || !_renderer->SetRenderRegion(enabled, x0, y0, x1, y1))
        return false;
    // Stored only after the renderer has accepted the region, so the comparison above is always
    // against a region in force.
    _regionEnabled = enabled;
    _x0 = x0;
    _y0 = y0;
    _x1 = x1;
    _y1 = y1;
    return true;
}

void View::SetRenderOrientation(bool flipX, bool flipY)
{
    if (_renderer)
        _renderer->SetRenderOrientation(flipX, flipY);
    // Kept because AddSubRender gives the same orientation to sub-renders created later.
    _flipX = flipX;
    _flipY = flipY;
}

// Goes straight to the controller and is not stored in the View, so it needs a successful Init
// first. The same holds for the pass and degradation setters that follow.
void View::SetMaxNumPasses(int passes)
{
    if (_multiPassControl)
        _multiPassControl->SetMaxNumPasses(passes);
}

void View::SetMaxNumFractionalPasses(int passes)
{
    if (_multiPassControl)
        _multiPassControl->SetMaxNumFractionalPasses(passes);
}

void View::SetSamplesPerPixelPerPass(int samples)
{
    if (_multiPassControl)
        _multiPassControl->SetSamplesPerPixelPerPass(samples);
}

void View::SetNormalizeByAlpha(bool on)
{
    if (_multiPassControl)
        _multiPassControl->SetNormalizeByAlpha(on);
}

void View::SetAdaptiveDegradationOn(bool on)
{
    if (_multiPassControl)
        _multiPassControl->SetAdaptiveDegradationOn(on);
}

void View::SetTargetInitialPassTime(int milliseconds)
{
    if (_multiPassControl)
        _multiPassControl->SetTargetInitialPassTime(milliseconds);
}

// Exchanges the sampler while neither the render thread nor the display server can be using it:
// the render lock is taken first, then the server's lock.
bool View::SetAFSamplerStyle(AFStyle style)
{
    if (style == _afStyle)
        return true;
    const bool locked = _control && _control->AcquireRenderLock(kWaitWithoutLimit);
    // Null when the frame buffer has a different kind of display data server; there is then no
    // server lock to take.
    auto* server = _frameBuffer ? dynamic_cast<FrameBufferDisplayDataServer*>(_frameBuffer->GetDisplayDataServer())
                                : nullptr;
    if (server)
        server->LockServer();
    // Gives back only what was taken, in reverse order, so the failing and the successful exit can
    // share it.
    auto unlock = [&] {
        if (server)
            server->UnlockServer();
        if (locked)
            _control->ReleaseRenderLock();
    };
    // Display and renderer both drop the old sampler here, before _CreateAdaptiveFrameSampler
    // deletes it.
    if (_display)
        _display->SetAdaptiveFrameSampler(nullptr);
    if (_renderer)
        _renderer->SetAdaptiveFrameSampler(nullptr);
    if (!_CreateAdaptiveFrameSampler(style) || (style == kAFStyle_NSucceed && !_sampler)) {
        unlock();
        return false;
    }
    if (_sampler) {
        // Every sampler made here starts with these values; settings made on its predecessor are
        // not carried over.
        _sampler->SetTestThreshold(0.005f);
        _sampler->SetMinPasses(8);
        _sampler->SetTestInterval(8);
    }
    if (_renderer)
        _renderer->SetAdaptiveFrameSampler(_sampler);
    if (_display)
        _display->SetAdaptiveFrameSampler(_sampler);
    unlock();
    // The passes gathered so far belong to the old sampler, so the frame starts again. This is
    // asked for after both locks have been released.
    RequireRestart(false);
    return true;
}

// Common path of the sampler setters: the getter shows whether anything changes and the setter
// applies it. It returns false when no N-Succeed sampler is active.
template <class Value>
bool View::_SetSamplerSetting(Value value, Value (AdaptiveFrameSamplerNSucceed::*get)() const,
                              void (AdaptiveFrameSamplerNSucceed::*set)(Value))
{
    if (_afStyle != kAFStyle_NSucceed || !_sampler)
        return false;
    // An unchanged value succeeds without a restart, which would throw away the passes already
    // rendered.
    if (value == (_sampler->*get)())
        return true;
    // Keeps the change out of a running pass, so that no pass starts with one value and ends with
    // another.
    const bool locked = AcquireRenderLock(kWaitWithoutLimit);
    (_sampler->*set)(value);
    if (locked)
        ReleaseRenderLock();
    RequireRestart(false);
    return true;
}

bool View::SetAFSamplerThreshold(float threshold)
{
    return _SetSamplerSetting(threshold, &AdaptiveFrameSamplerNSucceed::GetTestThreshold,
                              &AdaptiveFrameSamplerNSucceed::SetTestThreshold);
}

float View::GetAFSamplerThreshold()
{
    // Zero stands for "no N-Succeed sampler"; GetAFSamplerMinPasses does the same.
    return _afStyle == kAFStyle_NSucceed && _sampler ? _sampler->GetTestThreshold() : 0.0f;
}

bool View::SetAFSamplerMinPasses(int passes)
{
    return _SetSamplerSetting(passes, &AdaptiveFrameSamplerNSucceed::GetMinPasses,
                              &AdaptiveFrameSamplerNSucceed::SetMinPasses);
}

int View::GetAFSamplerMinPasses()
{
    return _afStyle == kAFStyle_NSucceed && _sampler ? _sampler->GetMinPasses() : 0;
}

bool View::SetCameraInstance(Entities::ICameraInstance* instance)
{
    return _renderer && _renderer->SetCameraInstance(instance);
}

bool View::SetImageFilteringMethod(ImageFilteringMethod method)
{
    // An unknown method is refused before it is stored: the listener would otherwise apply it
    // before every pass.
    if (method < kFiltering_FrameBuffer || method > kFiltering_Auto) {
        _Error("Incorrect filtering method passed\n");
        return false;
    }
    _filteringMethod = method;
    // Auto has no filtering of its own to apply: it begins as stochastic, and the listener chooses
    // again before each pass.
    return _ApplyFilteringState(method == kFiltering_Auto ? kFiltering_Stochastic : method);
}

bool View::SetImageFilterAutoSwitchPassNo(int pass)
{
    // Nothing is applied at once; the listener compares against this number before the next pass
    // in Auto mode.
    _autoSwitchPass = pass;
    return true;
}

bool View::SetImageFilter(IImageFilter* filter)
{
    _imageFilter = filter;
    // In Auto mode this reaches state 2, which changes nothing, and the listener brings in the new
    // filter before the next pass.
    return _ApplyFilteringState(_filteringMethod);
}

// State 0 gives the filter to the frame buffer and turns stochastic filtering off. State 1 turns
// it on and takes the filter away from the frame buffer, so the image is not filtered twice. The
// renderer receives the filter in both.
bool View::_ApplyFilteringState(int state)
{
    if (!_frameBuffer || !_renderer)
        return false;
    IImageFilter* filter = _imageFilter;
    switch (state) {
    case 0:
        _renderer->SetImageFilter(filter);
        _renderer->SetStochasticFilteringOn(false);
        return _frameBuffer->SetFilter(filter);
    case 1:
        _renderer->SetImageFilter(filter);
        _renderer->SetStochasticFilteringOn(true);
        return _frameBuffer->SetFilter(nullptr);
    case 2:
        return true;
    default:
        _Error("Incorrect filtering method passed\n");
        return false;
    }
}

bool View::SetEnvironment(const Entities::DefaultPrimitive* environment)
{
    return _renderer && _renderer->SetEnvironment(environment);
}

// Passes on the sampler and any display modes stored so far. SetMgrDisplayModes only stores its
// pointer, so it has to be called before this for the display to receive it. Null just detaches
// the display.
void View::SetFrameBufferDisplay(IFrameBufferDisplay* display)
{
    _display = display;
    if (!display)
        return;
    display->SetAdaptiveFrameSampler(_sampler);
    if (_displayModes)
        display->SetMgrDisplayModes(_displayModes);
    if (IRenderStatusWindow* status = display->GetStatusWindow(); status && _context)
        status->SetIsHardwareAccelerated(_context->GetBKIsHardwareAccelerated());
}

// Builds the sub-render in a local entry and appends it only after the controller has accepted it.
// The View's list and the controller's grow together, so one index means the same sub-render in
// both.
bool View::AddSubRender(SubRenderType type, int width, int height, int& index)
{
    if (type < kSubRender_AutoFocus || type > kSubRender_Spunk)
        return false;
    index = -1;
    if (!_control)
        return false;
    const SubRenderKind& kind = kSubRenderKinds[type];
    // A negative dimension is replaced by the View's own: -1 in a View 640 wide gives 640. The
    // entry keeps the negative number, by which later size changes recognise it.
    const int w = width < 0 ? _width : width;
    const int h = height < 0 ? _height : height;
    SubRender entry;
    entry.type = type;
    entry.width = width;
    entry.height = height;
    char message[512];
    // Shared exit for every failure below: it reports, frees whatever the entry holds by then and
    // returns false. Formats with a single %s ignore the extra argument, and a message too long
    // for the buffer is cut.
    auto fail = [&](const char* format, const char* first, const char* second = nullptr) {
        std::snprintf(message, sizeof message, format, first, second);
        _Error(message);
        if (entry.prefix) {
            entry.prefix->Shutdown();
            delete entry.prefix;
        }
        if (entry.renderer) {
            entry.renderer->Shutdown();
            delete entry.renderer;
        }
        if (entry.frameBuffer)
            entry.frameBuffer->DeleteThis();
        return false;
    };

    entry.frameBuffer = CreateFrameBuffer();
    if (!entry.frameBuffer)
        return fail("Failed to create FrameBuffer for Pre-Render '%s'\n", kind.label);
    if (!entry.frameBuffer->Init(_console, _context, w, h, kind.output))
        return fail("Failed to initialize FrameBuffer for Pre-Render '%s'\n", kind.label);
    entry.renderer = CreateStdRenderer(IRenderer::kSinglePass);
    if (!entry.renderer)
        return fail("Failed to create Renderer for Pre-Render '%s'\n", kind.label);
    if (!entry.renderer->Init(kind.rendererEffect, _control, _context, entry.frameBuffer, _effects, _integrators))
        return fail("Failed to initialize Renderer for Pre-Render '%s'\n", kind.label);
    if (!entry.renderer->SetRenderResolution(w, h, false))
        return fail("Failed to set resolution for Pre-Render '%s'\n", kind.label);
    if (!entry.renderer->SetRenderRegion(false, 0, 0, 0, 0))
        return fail("Failed to set render region for Pre-Render '%s'\n", kind.label);
    entry.renderer->SetRenderOrientation(_flipX, _flipY);
    if (!_effects || !_effects->SetOutputAttachmentIndex(kind.output, 0))
        return fail("Failed to set FrameBuffer Attachment index '%s' for Pre-Render '%s'\n", kind.output, kind.label);
    if (kind.prefixShader) {
        entry.prefix = new (std::nothrow) Entities::PrefixPrimitive();
        if (!entry.prefix)
            return fail("Failed to create Prefix Primitive for Pre-Render '%s'\n", kind.label);
        // The name joins label and shader, as in "Auto Focus_PrefixSurfaceDepth".
        if (!entry.prefix->Init(_context, _effects, std::string(kind.label) + "_" + kind.prefixShader))
            return fail("Failed to initialize Prefix Primitive for Pre-Render '%s'\n", kind.label);
        if (!entry.prefix->ApplyShader(kind.prefixShader))
            return fail("Failed to apply shader '%s' to Prefix Primitive for Pre-Render '%s'\n", kind.prefixShader,
                        kind.label);
    }
    // The last step that can fail. The controller uses the renderer and prefix from here on, but
    // the entry still owns them and _DestroySubRenders deletes them.
    if (!_control->AddSubRenderer(entry.renderer, entry.prefix))
        return fail("Failed to add Sub Renderer for Pre-Render '%s'\n", kind.label);
    _subRenders.push_back(entry);
    index = static_cast<int>(_subRenders.size()) - 1;
    return true;
}

bool View::SetSubRenderResolution(int index, int width, int height)
{
    if (index < 0 || static_cast<size_t>(index) >= _subRenders.size())
        return false;
    SubRender& entry = _subRenders[static_cast<size_t>(index)];
    if (entry.width == width && entry.height == height)
        return true;
    entry.width = width;
    entry.height = height;
    // A negative size follows the session, as when the sub-render was added.
    return entry.renderer->SetRenderResolution(width < 0 ? _width : width, height < 0 ? _height : height, false);
}

// The coordinates come as x0, x1, y0, y1, while the renderer takes x0, y0, x1, y1: a call with 0,
// 64, 0, 32 reaches it as 0, 0, 64, 32.
bool View::SetSubRenderRenderRegion(int index, bool enabled, int x0, int x1, int y0, int y1)
{
    if (index < 0 || static_cast<size_t>(index) >= _subRenders.size())
        return false;
    SubRender& entry = _subRenders[static_cast<size_t>(index)];
    if (entry.regionEnabled == enabled && entry.x0 == x0 && entry.x1 == x1 && entry.y0 == y0 && entry.y1 == y1)
        return true;
    entry.regionEnabled = enabled;
    entry.x0 = x0;
    entry.x1 = x1;
    entry.y0 = y0;
    entry.y1 = y1;
    return entry.renderer->SetRenderRegion(enabled, x0, y0, x1, y1);
}

bool View::SetSubRenderCameraInstance(int index, Entities::ICameraInstance* instance)
{
    IRenderer* renderer = GetSubRenderRenderer(index);
    return renderer && renderer->SetCameraInstance(instance);
}

// The View keeps ownership. The pointer is good until Shutdown or a change of render style, which
// builds the sub-renders anew; the same goes for GetSubRenderRenderer.
IFrameBuffer* View::GetSubRenderFrameBuffer(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= _subRenders.size())
        return nullptr;
    return _subRenders[static_cast<size_t>(index)].frameBuffer;
}

void View::SetSubRenderDirty(int index, bool dirty)
{
    if (_control && index >= 0 && static_cast<size_t>(index) < _subRenders.size())
        _control->SetSubRendererDirty(index, dirty);
}

bool View::GetSubRenderDirty(int index)
{
    // An unknown index reads as not dirty.
    if (!_control || index < 0 || static_cast<size_t>(index) >= _subRenders.size())
        return false;
    return _control->GetSubRendererDirty(index);
}

IRenderer* View::GetSubRenderRenderer(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= _subRenders.size())
        return nullptr;
    return _subRenders[static_cast<size_t>(index)].renderer;
}

bool View::SetMgrDisplayModes(IMgrDisplayModes* displayModes)
{
    // Null is refused here; ForgetMgrDisplayModes is the way to clear the pointer.
    if (!displayModes)
        return false;
    _displayModes = displayModes;
    return true;
}

void View::ForgetMgrDisplayModes(IMgrDisplayModes* displayModes)
{
    // Clears only a matching pointer, so forgetting an old manager leaves its replacement in
    // place.
    if (_displayModes == displayModes)
        _displayModes = nullptr;
}

}
