/*
 * Sets up, in order, what a host needs to render (a ray-tracing context, an effects manager, an
 * integrator manager) and then one view, the open session that most later calls are passed to. The
 * objects are held as raw owning pointers, and null means "not made yet" or "already torn down",
 * which the methods test before going on. Effects are loaded into the manager that Init
 * constructed, and the outputs they declare can then be turned into frame buffer attachments.
 * Display modes are an optional extra on top of an open session. Teardown runs from the session
 * down to the context.
 */
#include "render/pipeline/MgrRender.h"

#include "beamkit_wrapper/IBKFrameBufferAttachment.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "beamkit_wrapper/ScopedBeamkitContext.h"
#include "core/AssertHandlers.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/shaders/MgrEffects.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/MgrDisplayModes.h"
#include "render/pipeline/IFrameBufferDisplay.h"
#include "render/pipeline/RendererInstance.h"
#include "render/pipeline/View.h"
#include "render/sampling/MgrIntegrators.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

// Every session operation needs an open session. Each expansion has its own "ignore always", so
// silencing one forwarder leaves the others reporting.
#define MGR_RENDER_REQUIRE_VIEW(...)                                                               \
    do {                                                                                           \
        if (!_pView) {                                                                             \
            static bool ignoreAlways = false;                                                      \
            Report(ignoreAlways, "_pView != NULL", __LINE__, kSource, "NULL VIEW!");               \
            return __VA_ARGS__;                                                                    \
        }                                                                                          \
    } while (0)

namespace Corvane::Render {

namespace {

// Passed in the handler's file argument by the session forwarders; the line number is what tells
// one forwarder's report from another's.
constexpr const char* kSource = "Corvane/Render/MgrRender";

// One report site: its own "ignore always" flag keeps it silent once the handler answers so.
void Report(bool& ignoreAlways, const char* expression, int line, const char* file, const char* message)
{
    if (!ignoreAlways)
        HandleAssertAnswer(GetActiveAssertHandler()->Report(expression, line, file, message), ignoreAlways);
}

// Without a console the messages are dropped. Each goes through "%s", since a percent sign inside
// a compiler message or path would otherwise be taken as a format directive.
void PrintMessages(IMgrConsole* console, const Result& result)
{
    if (!console)
        return;
    for (const std::string& message : result.GetMessages())
        console->Error("%s", message.c_str());
}

// Collects the effects manager's outputs in visiting order.
class OutputList
{
public:
    // The order of arrival matters: AutoAddFrameBufferAttachments numbers the attachments by
    // walking this list.
    bool Visit(Effects::TypeSpecifier type, const std::string& name)
    {
        outputs.emplace_back(type, name);
        return true;
    }
    std::vector<std::pair<Effects::TypeSpecifier, std::string>> outputs;
};

}

MgrRender::MgrRender() = default;

// Also right for an object that was never initialised: all members are null then, and Shutdown
// does nothing with null members.
MgrRender::~MgrRender()
{
    Shutdown();
}

// Can be called again on the same object, because it tears down the earlier setup first. That
// happens before the console is checked, so even a call refused for a null console ends a running
// session. After a later failure, whatever was already made stays in the members until the next
// Init, Shutdown or the destructor releases it.
bool MgrRender::Init(IMgrConsole* console, bool releaseMode, bool leakReport, const int64_t* attributes)
{
    Shutdown();
    if (!console) {
        static bool ignoreAlways = false;
        Report(ignoreAlways, "pConsole != NULL", __LINE__, "MgrRender", "IMgrConsole pointer is NULL in MgrRender::Init()");
        return false;
    }
    _pConsole = console;
    _context = GetMgrBeamkit()->CreateBeamkitContext(console, releaseMode, leakReport, attributes);
    if (!_context) {
        console->Error("Failed to create BeamkitContext\n");
        return false;
    }
    // Paths run to the renderer classes' maximum depth (16 bounces by default, each pass-through
    // of a partly covered surface one ray generation more): the runtime's default of 8 generations
    // would end them after about seven bounces, so every context starts at the deepest it allows.
    if (GetMgrBeamkit()->SetCurrentBeamkitContext(_context))
        _context->SetRayDepthLimit(_context->GetMaxRayDepthLimit());
    // Only constructed here; LoadEffects starts it. The integrators are given this pointer below,
    // and LoadEffects resets the same object in place, so the pointer stays valid for as long as
    // the integrators live.
    _effects = new (std::nothrow) Effects::MgrEffects();
    if (!_effects) {
        console->Error("Failed to create MgrEffects\n");
        return false;
    }
    _integrators = new (std::nothrow) MgrIntegrators();
    if (!_integrators)
        return false;
    // Without the sample table no pass can be rendered: fail here rather than on every pass.
    if (!_integrators->Init(_context, _effects)) {
        // The table's load has said which file it read, if any: a file that is there but damaged
        // must not read as a missing one.
        console->Error("MgrRender::Init() failed: the integrators have no sample table (\"Samples.dat\" is missing "
                       "from the asset search folders, which must be set before MgrRender::Init, or damaged)\n");
        return false;
    }
    return true;
}

// Rebuilds the effects from nothing on every call: the manager is shut down and started again,
// then takes the libraries, the ray attributes and the global variables in that order. A failing
// library ends the load at once, with the earlier ones already added and no attributes or globals
// declared, so a caller should not render after false.
bool MgrRender::LoadEffects(const RendererInstance* instance)
{
    if (!_pConsole) {
        // Goes on with the process console.
        static bool ignoreAlways = false;
        Report(ignoreAlways, "_pConsole != NULL", __LINE__, "MgrRender", "_pConsole != NULL");
    }
    IMgrConsole* console = _pConsole ? _pConsole : GetMgrConsole();
    if (!_effects) {
        console->Error("MgrRender error: MgrEffects pointer is NULL, Init() must be called first\n");
        return false;
    }
    _effects->Shutdown();
    Result result;
    if (!_effects->Init(_pConsole, _context, &result)) {
        console->Error("MgrEffects::Init() failed\n");
        PrintMessages(console, result);
        return false;
    }
    // Declared outside the branch because `instance` may point at it until the end of the method;
    // inside the branch it would be destroyed before its libraries were read.
    std::unique_ptr<Classic> standard;
    if (!instance) {
        standard = std::make_unique<Classic>(_context->GetBKIsDifferentialsEnabled());
        instance = standard.get();
    }
    console->Info("Processing Corvane Effects Class files\n");
    // A local list, so appending the host's libraries leaves the instance's own list alone. With
    // two libraries from the instance and one AddEffectLibrary call, three are processed, the
    // host's last.
    std::vector<std::string> libraries = instance->GetEffectLibraries();
    libraries.insert(libraries.end(), _extraLibraries.begin(), _extraLibraries.end());
    for (const std::string& library : libraries) {
        console->Verbose("  Processing: %s\n", library.c_str());
        if (!_effects->AddLibrary(library, &result)) {
            PrintMessages(console, result);
            return false;
        }
    }
    for (const auto& [type, name] : instance->GetRayAttributes())
        _effects->AddRayAttribute(type, name);
    for (const auto& [type, name] : instance->GetGlobalUniforms())
        _effects->AddVariableGlobal(type, name);
    return true;
}

// Only notes the name; it is loaded by the next LoadEffects. The list is not emptied by Shutdown
// or Init, so the names apply again after a restart, and a name added twice is processed twice.
void MgrRender::AddEffectLibrary(const std::string& fileName)
{
    _extraLibraries.push_back(fileName);
}

// The view becomes the session only after its Init has succeeded, so a failed open leaves _pView
// as it was.
bool MgrRender::OpenRenderSession(int width, int height, IView::RenderStyle renderStyle, IView::AFStyle afStyle,
                                  IToneMap* toneMap)
{
    auto* view = new (std::nothrow) View();
    if (!view)
        return false;
    // The view receives this manager while _pView does not point at it yet, so View::Init cannot
    // reach the new view through the forwarders.
    if (!view->Init(_pConsole, this, width, height, renderStyle, afStyle, toneMap)) {
        delete view;
        return false;
    }
    _pView = view;
    return true;
}

// Succeeds with no session open too, since deleting null does nothing; Shutdown relies on that.
bool MgrRender::CloseRenderSession()
{
    // The view shuts itself down when deleted.
    delete _pView;
    _pView = nullptr;
    return true;
}

// Works in two rounds over one list: first each output gets its attachment index in the effects
// manager, then each output except "o_color" gets a float RGBA attachment in the session's frame
// buffer. Using the same list twice keeps both in the same order. A failure part of the way leaves
// the indices and attachments made so far in place.
bool MgrRender::AutoAddFrameBufferAttachments()
{
    IMgrConsole* console = _pConsole ? _pConsole : GetMgrConsole();
    if (!_pView) {
        console->Error("MgrRender::AutoAddFrameBufferAttachments called when View not set\n");
        return false;
    }
    if (!_effects)
        return false;
    // The outputs are copied out first, so that indices are assigned after the visit has ended and
    // not while the manager is walking them. The visitor refers to `list`, which must therefore
    // live until VisitOutputs returns.
    OutputList list;
    Effects::IMgrEffects::VisitorVariable visitor(&list, &OutputList::Visit);
    _effects->VisitOutputs(visitor);
    console->Debug("Loaded effects requested the following outputs:\n");
    for (const auto& [type, name] : list.outputs)
        console->Debug("  %s %s\n", Effects::TypeSpecifierToString(type), name.c_str());
    const bool hasColor = _effects->HasOutput("o_color");
    if (hasColor && !_effects->SetOutputAttachmentIndex("o_color", 0))
        return false;
    // Index 0 is kept for "o_color" wherever it stands in the list. Outputs "a", "o_color", "b"
    // get 1, 0 and 2; without "o_color", "a" and "b" would get 0 and 1.
    int next = hasColor ? 1 : 0;
    for (const auto& [type, name] : list.outputs) {
        if (name != "o_color" && !_effects->SetOutputAttachmentIndex(name, next++))
            return false;
    }
    IFrameBuffer* frameBuffer = _pView->GetFrameBuffer();
    for (const auto& [type, name] : list.outputs) {
        if (name == "o_color")
            continue;
        // A missing frame buffer counts as a failure only here, so effects whose sole output is
        // "o_color" succeed without one.
        if (!frameBuffer ||
            !frameBuffer->AddAttachment(name, IBKFrameBufferAttachment::kFormat_RGBA,
                                        IBKFrameBufferAttachment::kDataType_Float, true,
                                        IBKFrameBufferAttachment::kBlendMode_0, Color4f(0, 0, 0, 0))) {
            console->Error("failed to add secondary framebuffer attachment '%s'\n", name.c_str());
            return false;
        }
    }
    return true;
}

// The new manager stays in a local pointer until it has started, and only then is it stored and
// announced to the display and the view. So neither of them ever sees one that failed to start.
bool MgrRender::InitDisplayModes(Entities::IEntityIterator<Entities::IPrimitiveInstance>* instances)
{
    if (_displayModes)
        return true;
    IMgrConsole* console = _pConsole ? _pConsole : GetMgrConsole();
    if (!_pView) {
        console->Error("MgrRender::InitDisplayModes called when View not set\n");
        return false;
    }
    // The display modes' effects are compiled on the calling thread, which may have another render
    // manager's context current (several scenes in one process).
    ScopedBeamkitContext current(_context);
    auto* displayModes = new (std::nothrow) MgrDisplayModes();
    if (!displayModes) {
        console->Error("Failed to create MgrDisplayModes\n");
        return false;
    }
    displayModes->SetMgrRender(this);
    // A manager that failed to start is not kept: the next call tries again.
    if (!displayModes->Init(_pConsole, _context, _effects, _integrators, instances)) {
        // Init may have stopped halfway, so what it had set up is released before the object goes.
        displayModes->Shutdown();
        delete displayModes;
        return false;
    }
    _displayModes = displayModes;
    // A display is optional, and only one that is already set is told here; the view is told in
    // either case.
    if (IFrameBufferDisplay* display = _pView->GetFrameBufferDisplay())
        display->SetMgrDisplayModes(_displayModes);
    _pView->SetMgrDisplayModes(_displayModes);
    return true;
}

// The display and the view are made to let go of the manager before it is destroyed, otherwise
// they would keep a pointer to a deleted object. With no session, as when Shutdown has closed it
// first, there is nobody to tell and only the manager is destroyed.
bool MgrRender::ShutdownDisplayModes()
{
    if (!_displayModes)
        return true;
    if (_pView) {
        if (IFrameBufferDisplay* display = _pView->GetFrameBufferDisplay())
            display->SetMgrDisplayModes(nullptr);
        _pView->ForgetMgrDisplayModes(_displayModes);
    }
    _displayModes->Shutdown();
    delete _displayModes;
    _displayModes = nullptr;
    return true;
}

// Unlike the session forwarders this needs only a context, not an open view. Without a context it
// answers 0 and reports nothing.
int MgrRender::GetRayDepthLimit() const
{
    return _context ? _context->GetRayDepthLimit() : 0;
}

// False without a context, otherwise the context's own answer.
bool MgrRender::SetRayDepthLimit(int depth)
{
    return _context && _context->SetRayDepthLimit(depth);
}

// Releases users before what they use: the view goes before the managers, the integrators before
// the effects manager they were given, and the context last because the others were set up with
// it. Every pointer is nulled, so a second call does nothing. The console and the extra library
// names are kept, which lets a LoadEffects call made too early or too late still print its error.
void MgrRender::Shutdown()
{
    CloseRenderSession();
    ShutdownDisplayModes();
    delete _integrators;
    _integrators = nullptr;
    delete _effects;
    _effects = nullptr;
    if (_context)
        GetMgrBeamkit()->DestroyBeamkitContext(_context);
    _context = nullptr;
}

// The pattern of the forwarders that follow: the macro's argument is the answer when no session is
// open, and it is left out for void methods. The macro returns from the method itself, so nothing
// after it runs with a null view. No lock guards _pView here, so the session has to stay open for
// the whole call.
bool MgrRender::RenderFrame(bool paused)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->RenderFrame(paused);
}

// The renderer control is reached through View and not through the IView interface, hence the
// cast. kState_NoThread is the answer in three cases: no session, a view of another class, and a
// view without a control. Only the first is reported to the handler.
IRendererControl::RenderState MgrRender::GetRenderState()
{
    MGR_RENDER_REQUIRE_VIEW(IRendererControl::kState_NoThread);
    auto* view = dynamic_cast<View*>(_pView);
    IRendererControl* control = view ? view->GetRendererControl() : nullptr;
    return control ? control->GetState() : IRendererControl::kState_NoThread;
}

void MgrRender::StopRenderer()
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->StopRenderer();
}

void MgrRender::ShutdownRenderer()
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->ShutdownRenderer();
}

// Declared by IMgrRenderControl, like the render lock calls, so MgrDisplayModes can reach it
// through the pointer it got from SetMgrRender.
void MgrRender::RequireRestart(bool wakeIdle)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->RequireRestart(wakeIdle);
}

void MgrRender::PauseRenderer()
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->PauseRenderer();
}

void MgrRender::ResumeRenderer()
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->ResumeRenderer();
}

// False also means that no session is open, in which case no lock was taken and none may be
// released; HasRenderSession tells that case apart.
bool MgrRender::AcquireRenderLock(unsigned long milliseconds)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->AcquireRenderLock(milliseconds);
}

void MgrRender::ReleaseRenderLock()
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->ReleaseRenderLock();
}

bool MgrRender::RegisterNotifyCallback(IRendererControlNotifyCallback* callback)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->RegisterNotifyCallback(callback);
}

bool MgrRender::UnRegisterNotifyCallback(IRendererControlNotifyCallback* callback)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->UnRegisterNotifyCallback(callback);
}

bool MgrRender::SetRenderStyle(IView::RenderStyle style)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetRenderStyle(style);
}

// The fallback is the number 0 converted to the enum, so the answer alone does not show whether a
// session was open. The other enum getters below work the same way.
IView::RenderStyle MgrRender::GetRenderStyle()
{
    MGR_RENDER_REQUIRE_VIEW(IView::RenderStyle(0));
    return _pView->GetRenderStyle();
}

bool MgrRender::SetRenderResolution(int width, int height)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetRenderResolution(width, height);
}

bool MgrRender::SetRenderRegion(bool enabled, int x0, int y0, int x1, int y1)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetRenderRegion(enabled, x0, y0, x1, y1);
}

void MgrRender::SetRenderOrientation(bool flipX, bool flipY)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->SetRenderOrientation(flipX, flipY);
}

void MgrRender::SetMaxNumPasses(int passes)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->SetMaxNumPasses(passes);
}

void MgrRender::SetMaxNumFractionalPasses(int passes)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->SetMaxNumFractionalPasses(passes);
}

void MgrRender::SetSamplesPerPixelPerPass(int samples)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->SetSamplesPerPixelPerPass(samples);
}

void MgrRender::SetNormalizeByAlpha(bool on)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->SetNormalizeByAlpha(on);
}

void MgrRender::SetAdaptiveDegradationOn(bool on)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->SetAdaptiveDegradationOn(on);
}

void MgrRender::SetTargetInitialPassTime(int milliseconds)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->SetTargetInitialPassTime(milliseconds);
}

bool MgrRender::SetAFSamplerStyle(IView::AFStyle style)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetAFSamplerStyle(style);
}

IView::AFStyle MgrRender::GetAFSamplerStyle()
{
    MGR_RENDER_REQUIRE_VIEW(IView::AFStyle(0));
    return _pView->GetAFSamplerStyle();
}

bool MgrRender::SetAFSamplerThreshold(float threshold)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetAFSamplerThreshold(threshold);
}

// 0 here can be a stored threshold or the sign of a missing session.
float MgrRender::GetAFSamplerThreshold()
{
    MGR_RENDER_REQUIRE_VIEW(0.0f);
    return _pView->GetAFSamplerThreshold();
}

bool MgrRender::SetAFSamplerMinPasses(int passes)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetAFSamplerMinPasses(passes);
}

int MgrRender::GetAFSamplerMinPasses()
{
    MGR_RENDER_REQUIRE_VIEW(0);
    return _pView->GetAFSamplerMinPasses();
}

bool MgrRender::SetCameraInstance(Entities::ICameraInstance* instance)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetCameraInstance(instance);
}

bool MgrRender::SetImageFilteringMethod(IView::ImageFilteringMethod method)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetImageFilteringMethod(method);
}

IView::ImageFilteringMethod MgrRender::GetImageFilteringMethod()
{
    MGR_RENDER_REQUIRE_VIEW(IView::ImageFilteringMethod(0));
    return _pView->GetImageFilteringMethod();
}

bool MgrRender::SetImageFilterAutoSwitchPassNo(int pass)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetImageFilterAutoSwitchPassNo(pass);
}

int MgrRender::GetImageFilterAutoSwitchPassNo()
{
    MGR_RENDER_REQUIRE_VIEW(0);
    return _pView->GetImageFilterAutoSwitchPassNo();
}

bool MgrRender::SetImageFilter(IImageFilter* filter)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetImageFilter(filter);
}

// Can be const because the macro changes only its static flag, never the object.
IImageFilter* MgrRender::GetImageFilter() const
{
    MGR_RENDER_REQUIRE_VIEW(nullptr);
    return _pView->GetImageFilter();
}

bool MgrRender::SetEnvironment(const Entities::DefaultPrimitive* environment)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetEnvironment(environment);
}

// InitDisplayModes asks the view for its display, so a display set before that call is the one
// that gets the display-mode manager there.
void MgrRender::SetFrameBufferDisplay(IFrameBufferDisplay* display)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->SetFrameBufferDisplay(display);
}

IFrameBuffer* MgrRender::GetFrameBuffer() const
{
    MGR_RENDER_REQUIRE_VIEW(nullptr);
    return _pView->GetFrameBuffer();
}

// `index` is filled in by the view; with no session it keeps the caller's old value, so check the
// result before using it.
bool MgrRender::AddSubRender(IView::SubRenderType type, int& index)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->AddSubRender(type, index);
}

bool MgrRender::AddSubRender(IView::SubRenderType type, int width, int height, int& index)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->AddSubRender(type, width, height, index);
}

bool MgrRender::SetSubRenderResolution(int index, int width, int height)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetSubRenderResolution(index, width, height);
}

// The corners come in another order than in SetRenderRegion: both x values first, then both y
// values. A region from (10, 20) to (110, 220) is passed as 10, 110, 20, 220 here but as 10, 20,
// 110, 220 there. All are ints, so the compiler will not notice a mix-up.
bool MgrRender::SetSubRenderRenderRegion(int index, bool enabled, int x0, int x1, int y0, int y1)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetSubRenderRenderRegion(index, enabled, x0, x1, y0, y1);
}

bool MgrRender::SetSubRenderCameraInstance(int index, Entities::ICameraInstance* instance)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->SetSubRenderCameraInstance(index, instance);
}

IFrameBuffer* MgrRender::GetSubRenderFrameBuffer(int index)
{
    MGR_RENDER_REQUIRE_VIEW(nullptr);
    return _pView->GetSubRenderFrameBuffer(index);
}

void MgrRender::SetSubRenderDirty(int index, bool dirty)
{
    MGR_RENDER_REQUIRE_VIEW();
    _pView->SetSubRenderDirty(index, dirty);
}

// With no session this reads the same as a sub-render that is not dirty.
bool MgrRender::GetSubRenderDirty(int index)
{
    MGR_RENDER_REQUIRE_VIEW(false);
    return _pView->GetSubRenderDirty(index);
}

// Null when no session is open, so callers must test the result.
IRenderer* MgrRender::GetSubRenderRenderer(int index)
{
    MGR_RENDER_REQUIRE_VIEW(nullptr);
    return _pView->GetSubRenderRenderer(index);
}

}
