/*
 * Puts the runtime's C interface behind one context object that creates wrapper objects, renders
 * frames and reports errors to a console. CreateBeamkitContext supplies the runtime handle unless
 * one was passed in. Runtime calls that name no context act on whichever one is current on the
 * thread, so MakeBeamkitContextActive comes before them. The factories count the wrapper objects
 * they hand out and the matching destroy calls count them down, which is what the leak report
 * reads. ScopedBeamkitContext makes a context current for the length of a block where the calling
 * thread may hold another.
 */
#include "beamkit_wrapper/BeamkitContextImp.h"

#include "beamkit_wrapper/BKBuffer.h"
#include "beamkit_wrapper/BKFrameBuffer.h"
#include "beamkit_wrapper/BKPrimitive.h"
#include "beamkit_wrapper/BKProgram.h"
#include "beamkit_wrapper/BKShader.h"
#include "beamkit_wrapper/BKTexImage2D.h"
#include "core/IMgrConsole.h"

#include <cstdio>

namespace Corvane {

namespace {

// Arrives as an error code but is an expected outcome: RenderFrame turns it into
// kRenderFrame_Stopped, and neither BeamkitNotification nor ErrorCheck logs it.
constexpr BKenum kFrameStopped = 0x580;
// Notifications, not errors: a program runs in the interpreter where native code was expected;
// a frame leaves out geometry it cannot trace, and the rest renders.
constexpr BKenum kProgramInterpreted = 0x590;
constexpr BKenum kGeometryLeftOut = 0x591;

// `user` is the pointer given to BeamkitCreateContext, which is the BeamkitContextImp that made
// the call. The two integer arguments are ignored.
void NotificationCallback(BKenum code, BKint, BKint, const BKchar* text, void* user)
{
    if (user)
        static_cast<BeamkitContextImp*>(user)->BeamkitNotification(static_cast<int>(code), text);
}

// Deletes an object of the wrapper's implementation class; anything else is refused.
template <class Implementation, class Interface>
bool DestroyAs(Interface* object, int& count)
{
    // A null or foreign object gives a null cast, so the count changes only when something is
    // deleted. The delete goes through the implementation type because interfaces such as
    // IBKBuffer keep their destructors protected.
    Implementation* imp = dynamic_cast<Implementation*>(object);
    if (!imp)
        return false;
    delete imp;
    --count;
    return true;
}

}

BeamkitContextImp::BeamkitContextImp(IMgrConsole* console, bool leakReport, bool releaseMode)
    : _bOwnsContext(true), _pConsole(console), _bLeakReport(leakReport), _bReleaseMode(releaseMode)
{
}

BeamkitContextImp::BeamkitContextImp(void* existingContext, IMgrConsole* console, bool leakReport,
                                     bool releaseMode)
    : _bOwnsContext(false), _hContext(existingContext), _pConsole(console),
      _bLeakReport(leakReport), _bReleaseMode(releaseMode)
{
}

BeamkitContextImp::~BeamkitContextImp()
{
    // A virtual call in a destructor runs this class's version, so an override in a derived class
    // is not reached from here.
    DestroyBeamkitContext();
    // Left behind when the runtime refused to create the context.
    delete static_cast<BKPrimitive*>(_pNullPrimitive);
    _pNullPrimitive = nullptr;
}

void BeamkitContextImp::DeleteThis()
{
    delete this;
}

IMgrConsole* BeamkitContextImp::GetConsole()
{
    return _pConsole;
}

bool BeamkitContextImp::CreateBeamkitContext(bool recreate, const int64_t* attributes)
{
    if (recreate)
        DestroyBeamkitContext();
    // Built before the handle is looked at, so TheNullPrimitive has something to return for a
    // wrapped context too, and even when the runtime refuses to create one.
    BKPrimitive* nullPrimitive = new BKPrimitive();
    nullPrimitive->InitNull(this);
    // Can still be set here if an earlier creation failed or an existing context is being kept,
    // since DestroyBeamkitContext clears it only when there is a handle.
    delete static_cast<BKPrimitive*>(_pNullPrimitive);
    _pNullPrimitive = nullPrimitive;
    // A wrapped or earlier handle is kept as it is, and `attributes` goes unused.
    if (_hContext)
        return true;
    _hContext = BeamkitCreateContext(attributes, &NotificationCallback, this);
    // A wrapping context that recreates has let go of its caller's runtime context; the one made
    // here is its own and must go with it, or it would outlive every handle to it.
    if (_hContext)
        _bOwnsContext = true;
    return _hContext != nullptr;
}

void BeamkitContextImp::DestroyBeamkitContext()
{
    if (!_hContext)
        return;
    // Deleted while the runtime context still exists. It is not part of _primitiveCount, so the
    // leak report does not list it.
    delete static_cast<BKPrimitive*>(_pNullPrimitive);
    _pNullPrimitive = nullptr;
    if (_bLeakReport)
        _PrintLeakReport();
    // A wrapped context is only let go: the handle is cleared below and the caller's runtime
    // context stays alive.
    if (_bOwnsContext)
        BeamkitDestroyContext(_hContext);
    _hContext = nullptr;
}

bool BeamkitContextImp::MakeBeamkitContextActive()
{
    if (!_hContext)
        return false;
    // A refused switch leaves another context (or none) current on this thread; touching frame
    // parameters now would change that context's ray depth, so nothing else is done.
    return BeamkitSetCurrentContext(_hContext) != 0;
}

void BeamkitContextImp::BeamkitNotification(int code, const char* text)
{
    // A stopped frame is reported to the caller through RenderFrame's status, so it makes no
    // console line.
    if (code == static_cast<int>(kFrameStopped) || !_pConsole)
        return;
    if (code == static_cast<int>(kProgramInterpreted)) {
        _pConsole->Warning("Beamkit: %s\n", text ? text : "a program runs in the interpreter");
        return;
    }
    if (code == static_cast<int>(kGeometryLeftOut)) {
        _pConsole->Warning("Beamkit: %s\n", text ? text : "geometry it cannot trace is left out");
        return;
    }
    // The code is printed in decimal here and in hexadecimal by ErrorCheck: 0x500 shows as 1280 in
    // this message and as 0x500 in the other.
    if (text)
        _pConsole->Error("Beamkit Error %d: %s\n", code, text);
    else
        _pConsole->Error("Beamkit Error %d\n", code);
}

// True means an error was found. A stopped frame counts as one, although it is not logged.
bool BeamkitContextImp::ErrorCheck()
{
    const BKenum code = bkGetError();
    if (code == BK_NO_ERROR)
        return false;
    if (code != kFrameStopped && _pConsole)
        _pConsole->Error("Beamkit error %#x occurred.\n", code);
    return true;
}

bool BeamkitContextImp::IsReleaseMode()
{
    return _bReleaseMode;
}

bool BeamkitContextImp::SetViewport(const Rect2<Vector2i, int>& viewport)
{
    // The runtime wants an origin and a size, so the corners are subtracted: min (10, 20) and max
    // (110, 70) become x 10, y 20, width 100, height 50.
    bkViewport(viewport.min.x, viewport.min.y, viewport.max.x - viewport.min.x,
               viewport.max.y - viewport.min.y);
    return true;
}

bool BeamkitContextImp::SetViewport(int x, int y, int width, int height)
{
    bkViewport(x, y, width, height);
    return true;
}

bool BeamkitContextImp::ClearFrameBuffers(const Color3f& color, float alpha, unsigned mask)
{
    bkClearColor(color.r, color.g, color.b, alpha);
    bkClear(mask);
    return true;
}

// Reads the error code itself instead of calling ErrorCheck, whose single bool would merge a
// stopped frame with a failed one.
IBeamkitContext::BKRenderFrameStatus BeamkitContextImp::RenderFrame()
{
    bkRenderFrame();
    const BKenum code = bkGetError();
    if (code == kFrameStopped)
        return kRenderFrame_Stopped;
    if (code == BK_NO_ERROR)
        return kRenderFrame_Rendered;
    if (_pConsole)
        _pConsole->Error("Beamkit error %#x occurred.\n", code);
    return kRenderFrame_Failed;
}

// Sets the viewport to the region and leaves it there after the frame. A stopped frame gives false
// just as a failed one does; callers that need to tell them apart use RenderFrame.
bool BeamkitContextImp::RenderRegion(const Rect2<Vector2i, int>& region, bool clear,
                                     const Color3f& clearColor)
{
    if (!SetViewport(region))
        return false;
    if (clear && !ClearFrameBuffers(clearColor, 1.0f, BK_COLOR_BUFFER_BIT))
        return false;
    bkRenderFrame();
    return !ErrorCheck();
}

void BeamkitContextImp::Stop()
{
    // The handle is passed explicitly, unlike bkRenderFrame, which works on the current context.
    BeamkitStopContext(_hContext);
}

IBKPrimitive* BeamkitContextImp::CreateIBKPrimitive()
{
    BKPrimitive* primitive = new BKPrimitive();
    if (!primitive->Init(this)) {
        delete primitive;
        return nullptr;
    }
    // Counted only after Init has succeeded, so a primitive deleted on the failure path leaves the
    // leak count untouched. Shaders, programs and textures follow the same order.
    ++_primitiveCount;
    return primitive;
}

bool BeamkitContextImp::DestroyIBKPrimitive(IBKPrimitive* primitive)
{
    // The null primitive lives and dies with the runtime context.
    if (primitive && primitive == _pNullPrimitive)
        return false;
    return DestroyAs<BKPrimitive>(primitive, _primitiveCount);
}

IBKPrimitive* BeamkitContextImp::TheNullPrimitive()
{
    return _pNullPrimitive;
}

BKshader BeamkitContextImp::CreateShader(int runtimeType, const char** sources, int count)
{
    BKshader shader = bkCreateShader(static_cast<BKenum>(runtimeType));
    if (!shader)
        return nullptr;
    bkShaderSource(shader, count, sources, nullptr);
    // A shader that does not compile is deleted here, so the caller gets either a compiled handle
    // or null. Raw handles are not counted; the leak report covers the IBK objects only.
    if (!_CompileShaderObject(shader)) {
        bkDeleteShader(shader);
        return nullptr;
    }
    return shader;
}

bool BeamkitContextImp::DestroyShader(BKshader shader)
{
    if (shader)
        bkDeleteShader(shader);
    return true;
}

IBKShader* BeamkitContextImp::CreateIBKShader(IBKShader::Type type)
{
    BKShader* shader = new BKShader(_pConsole, _bReleaseMode, this);
    if (!shader->Init(type)) {
        delete shader;
        return nullptr;
    }
    ++_shaderCount;
    return shader;
}

bool BeamkitContextImp::DestroyIBKShader(IBKShader* shader)
{
    return DestroyAs<BKShader>(shader, _shaderCount);
}

IBKProgram* BeamkitContextImp::CreateIBKProgram()
{
    BKProgram* program = new BKProgram(_pConsole, this);
    if (!program->Init()) {
        delete program;
        return nullptr;
    }
    ++_programCount;
    return program;
}

bool BeamkitContextImp::DestroyIBKProgram(IBKProgram* program)
{
    return DestroyAs<BKProgram>(program, _programCount);
}

IBKTexImage2D* BeamkitContextImp::CreateIBKTexImage2D()
{
    BKTexImage2D* image = new BKTexImage2D(this);
    if (!image->Init()) {
        delete image;
        return nullptr;
    }
    ++_texImage2DCount;
    return image;
}

bool BeamkitContextImp::DestroyIBKTexImage2D(IBKTexImage2D* image)
{
    return DestroyAs<BKTexImage2D>(image, _texImage2DCount);
}

IBKFrameBuffer* BeamkitContextImp::CreateIBKFrameBuffer()
{
    // No Init runs here, so there is no failure path to undo and the count can go up first. Giving
    // the frame buffer its size is left to the caller's Init; CreateIBKBuffer works the same way.
    ++_frameBufferCount;
    return new BKFrameBuffer(this);
}

bool BeamkitContextImp::DestroyIBKFrameBuffer(IBKFrameBuffer* frameBuffer)
{
    return DestroyAs<BKFrameBuffer>(frameBuffer, _frameBufferCount);
}

IBKBuffer* BeamkitContextImp::CreateIBKBuffer()
{
    ++_bufferCount;
    return new BKBuffer(this);
}

bool BeamkitContextImp::DestroyIBKBuffer(IBKBuffer* buffer)
{
    return DestroyAs<BKBuffer>(buffer, _bufferCount);
}

void BeamkitContextImp::BindTexture2D(BKtexture texture)
{
    // The lock stays held until UnbindTexture2D, because _savedTexture2D has room for one binding
    // only. Each bind therefore needs its unbind on every path out, or the next thread to bind a
    // texture waits forever.
    _textureLock.Acquire();
    _savedTexture2D = bkGetTexture(BK_TEXTURE_BINDING_2D);
    bkBindTexture(BK_TEXTURE_2D, texture);
}

void BeamkitContextImp::UnbindTexture2D()
{
    // Restored before the lock is released: afterwards another thread may already be writing
    // _savedTexture2D.
    bkBindTexture(BK_TEXTURE_2D, _savedTexture2D);
    _textureLock.Release();
}

void BeamkitContextImp::BindPixelPackBuffer(BKbuffer buffer)
{
    // Has its own lock and its own saved slot, so a pixel pack binding can be held at the same
    // time as a texture binding.
    _pixelPackLock.Acquire();
    _savedPixelPackBuffer = bkGetBuffer(BK_PIXEL_PACK_BUFFER_BINDING);
    bkBindBuffer(BK_PIXEL_PACK_BUFFER, buffer);
}

void BeamkitContextImp::UnbindPixelPackBuffer()
{
    bkBindBuffer(BK_PIXEL_PACK_BUFFER, _savedPixelPackBuffer);
    _pixelPackLock.Release();
}

// The ray depth is asked for and set through the render manager from the SDK user's thread, which
// may have another scene's context current, or none: these reach this context whatever is current.
int BeamkitContextImp::GetMaxRayDepthLimit() const
{
    ScopedBeamkitContext current(_hContext);
    // Starts at 0 so that the result is defined even if the query writes nothing.
    BKint value = 0;
    bkGetIntegerv(BK_MAX_RAY_DEPTH, &value);
    return value;
}

int BeamkitContextImp::GetRayDepthLimit() const
{
    ScopedBeamkitContext current(_hContext);
    BKint value = 0;
    bkGetFrameParameteriv(BK_RAY_DEPTH_LIMIT, &value);
    return value;
}

bool BeamkitContextImp::SetRayDepthLimit(int depth)
{
    ScopedBeamkitContext current(_hContext);
    // The limit itself is accepted: with a maximum of 31, a depth of 31 is set and 32 is refused,
    // leaving the current depth as it was. The scope opened inside GetMaxRayDepthLimit finds this
    // context already current and does not switch again.
    if (depth > GetMaxRayDepthLimit())
        return false;
    bkFrameParameter1i(BK_RAY_DEPTH_LIMIT, depth);
    return true;
}

bool BeamkitContextImp::SetPixelSubset(int stride, int offsetX, int offsetY)
{
    // The stride first: it bounds the offsets.
    bkFrameParameter1i(BK_PIXEL_STRIDE, stride);
    bkFrameParameter1i(BK_PIXEL_OFFSET_X, offsetX);
    bkFrameParameter1i(BK_PIXEL_OFFSET_Y, offsetY);
    return !ErrorCheck();
}

bool BeamkitContextImp::SetPixelMask(IBKTexImage2D* mask)
{
    // A null mask hands the runtime a null texture, which takes the place of the mask set before.
    bkFrameParameterTexture(BK_PIXEL_MASK, mask ? mask->GetBKTexture() : nullptr);
    return !ErrorCheck();
}

bool BeamkitContextImp::SetClearsWithNextFrame(bool on)
{
    bkFrameParameter1i(BK_CLEAR_WITH_FRAME, on ? 1 : 0);
    return !ErrorCheck();
}

const char* BeamkitContextImp::GetBKVersionString()
{
    return bkGetString(BK_VERSION);
}

const char* BeamkitContextImp::GetBKProfileString()
{
    return bkGetString(BK_PROFILE);
}

void BeamkitContextImp::GetBKStatistics(BKRenderFrameStatistics& statistics)
{
    bkGetDoublev(BK_STAT_LAST_FRAME_MS, &statistics.lastFrameMs);
    bkGetDoublev(BK_STAT_TOTAL_FRAME_MS, &statistics.totalFrameMs);
    bkGetDoublev(BK_STAT_RAYS_PER_SECOND, &statistics.raysPerSecond);
    // The integer statistics go through locals of the runtime's own types, so the query never
    // writes through a pointer to a field of another width. The floating-point ones are written
    // straight into the structure.
    BKint64 raysTraced = 0;
    bkGetLongv(BK_STAT_RAYS_TRACED, &raysTraced);
    statistics.raysTraced = raysTraced;
    BKint frames = 0;
    bkGetIntegerv(BK_STAT_FRAMES_RENDERED, &frames);
    statistics.framesRendered = frames;
    BKint64 primary = 0;
    bkGetLongv(BK_STAT_PRIMARY_RAYS, &primary);
    statistics.primaryRays = primary;
    BKint64 shadow = 0;
    bkGetLongv(BK_STAT_SHADOW_RAYS, &shadow);
    statistics.shadowRays = shadow;
    bkGetFloatv(BK_STAT_SAMPLES_PER_PIXEL, &statistics.samplesPerPixel);
}

int BeamkitContextImp::GetBKHardwareAcceleratorCount()
{
    return BeamkitGetHardwareAcceleratorCount();
}

namespace {

bool BooleanState(BKenum pname)
{
    BKboolean value = BK_FALSE;
    bkGetBooleanv(pname, &value);
    return value != BK_FALSE;
}

}

bool BeamkitContextImp::GetBKIsHardwareAccelerated()
{
    return BooleanState(BK_HARDWARE_ACCELERATED);
}

bool BeamkitContextImp::GetBKIsDifferentialsEnabled()
{
    return BooleanState(BK_DIFFERENTIALS_ENABLED);
}

bool BeamkitContextImp::GetBKIsFilteredAccumulatesEnabled()
{
    return BooleanState(BK_FILTERED_ACCUMULATES_ENABLED);
}

namespace {

bool IsVersionCompatible(const char* version)
{
    if (!version)
        return false;
    int major = 0;
    int minor = 0;
    // Both numbers are required, so "1" alone is refused, while text after the minor number, as in
    // "1.4.2", is ignored.
    if (std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    // Compared as numbers, not as text: "1.10" passes because 10 >= 4, "2.0" passes on its major
    // number, and "1.3" fails.
    return major > 1 || (major == 1 && minor >= 4);
}

}

bool BeamkitContextImp::GetBKVersionIsCompatible(int& major, int& minor)
{
    // The two outputs carry the minimum that is required, 1.4, and not the version found. They are
    // filled in even when the answer is false, so a caller can name the requirement in a message.
    major = 1;
    minor = 4;
    return IsVersionCompatible(bkGetString(BK_VERSION));
}

BKprogram BeamkitContextImp::CreateProgram(BKshader shader)
{
    BKprogram program = bkCreateProgram();
    if (!program)
        return nullptr;
    bkAttachShader(program, shader);
    // Linking comes after the attach, and a program that fails to link is deleted, so the caller
    // gets either a linked program or null. The two-shader overload keeps the same contract.
    if (!_LinkShaderProgram(program)) {
        bkDeleteProgram(program);
        return nullptr;
    }
    return program;
}

BKprogram BeamkitContextImp::CreateProgram(BKshader first, BKshader second)
{
    BKprogram program = bkCreateProgram();
    if (!program)
        return nullptr;
    bkAttachShader(program, first);
    bkAttachShader(program, second);
    if (!_LinkShaderProgram(program)) {
        bkDeleteProgram(program);
        return nullptr;
    }
    return program;
}

bool BeamkitContextImp::DestroyProgram(BKprogram program)
{
    bkDeleteProgram(program);
    return true;
}

bool BeamkitContextImp::_CompileShaderObject(BKshader shader)
{
    bkCompileShader(shader);
    BKint status = 0;
    // Compilation reports its outcome through this status and not through a return value. Starting
    // from 0 means that a query which writes nothing is taken as a failure.
    bkGetShaderiv(shader, BK_COMPILE_STATUS, &status);
    if (status != 0)
        return true;
    if (_pConsole) {
        _pConsole->Error("BK: shader compilation failed...\n");
        const char* log = bkGetShaderString(shader, BK_SHADER_LOG);
        _pConsole->Error("BK: error log: %s\n", log ? log : "");
        // The source is read back from the runtime, so the log shows the text it holds for this
        // shader. It goes out at Verbose, below the error lines.
        const char* source = bkGetShaderString(shader, BK_SHADER_SOURCE);
        if (source)
            _pConsole->Verbose("shader source:\n%s \n", source);
        else
            _pConsole->Warning(
                "BK: bkGetShaderString(BK_SHADER_SOURCE) failure. Returned empty string\n");
    }
    return false;
}

bool BeamkitContextImp::_LinkShaderProgram(BKprogram program)
{
    bkLinkProgram(program);
    BKint status = 0;
    bkGetProgramiv(program, BK_LINK_STATUS, &status);
    if (status != 0)
        return true;
    const char* log = bkGetProgramString(program, BK_PROGRAM_LOG);
    if (_pConsole) {
        _pConsole->Error("BK: shader linking failed:\n");
        _pConsole->Error("BK: %s\n", log ? log : "");
    }
    return false;
}

void BeamkitContextImp::_PrintLeakReport()
{
    if (!_pConsole)
        return;
    // Balanced counts print nothing, not even the heading. A count above zero means objects still
    // alive, and one below zero means more destroy calls than creations, hence the test against
    // zero and not for a positive value.
    if (_primitiveCount == 0 && _shaderCount == 0 && _programCount == 0 && _bufferCount == 0 &&
        _frameBufferCount == 0 && _texImage2DCount == 0)
        return;
    _pConsole->Warning("IBeamkitContext detected possible memory leak or double destruction attempt:\n");
    // Each format holds exactly one %d, which the loop below fills with the count beside it.
    const struct
    {
        const char* format;
        int count;
    } lines[] = {
        {"  IBKPrimitive count: %d\n", _primitiveCount},
        {"  IBKShader count: %d\n", _shaderCount},
        {"  IBKProgram count: %d\n", _programCount},
        {"  IBKBuffer count: %d\n", _bufferCount},
        {"  IBKFrameBuffer count: %d\n", _frameBufferCount},
        {"  IBKTexImage2D count: %d\n", _texImage2DCount},
    };
    for (const auto& line : lines) {
        if (line.count != 0)
            _pConsole->Message(IConsole::Line, IConsole::Warning, line.format, line.count);
    }
}

void* RuntimeContextOf(IBeamkitContext* context)
{
    // The cast yields null for a null context or for another implementation of the interface, and
    // the result is then null as well.
    auto* imp = dynamic_cast<BeamkitContextImp*>(context);
    return imp ? imp->RuntimeContext() : nullptr;
}

ScopedBeamkitContext::ScopedBeamkitContext(IBeamkitContext* context)
    : ScopedBeamkitContext(RuntimeContextOf(context))
{
}

ScopedBeamkitContext::ScopedBeamkitContext(void* wanted)
{
    _previous = BeamkitGetCurrentContext();
    // A null or already current context needs no switch, and the destructor then has nothing to
    // restore. Otherwise exactly one of _switched and _lost ends up true, and Lost() lets the
    // caller skip work meant for the wanted context.
    if (wanted && wanted != _previous) {
        _switched = BeamkitSetCurrentContext(wanted) != 0;
        _lost = !_switched;
    }
}

ScopedBeamkitContext::~ScopedBeamkitContext()
{
    // A context destroyed meanwhile cannot be current again: the thread is left with none rather
    // than with the one of this scope.
    if (_switched && !BeamkitSetCurrentContext(_previous))
        BeamkitSetCurrentContext(nullptr);
}

}
