#include "render/pipeline/RendererControlMultiPass.h"

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "core/WaitDeadline.h"
#include "effects/shaders/IMgrEffects.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IRenderer.h"
#include "render/sampling/IToneMap.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace Corvane::Render {

namespace {

// Linux thread names hold 15 characters.
constexpr const char* kRenderThreadName = "Corvane:MPass";
constexpr auto kPausePoll = std::chrono::milliseconds(50);

using StateGuard = std::lock_guard<std::recursive_mutex>;
using PassGuard = std::lock_guard<std::recursive_mutex>;

// Holds a display data server's conversions out (none without a server) from a pass's refresh
// until its tone map has heard of the pass: a conversion between the two would map the grid of the
// pass before and draw this pass's, leaving pixels unmapped or from the frame before a restart.
class ServerHold
{
public:
    explicit ServerHold(IDisplayDataServer* server) : _server(server)
    {
        if (_server)
            _server->LockServer();
    }
    ~ServerHold()
    {
        if (_server)
            _server->UnlockServer();
    }
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;

private:
    IDisplayDataServer* _server;
};

}

IRendererControl* CreateStdRendererControl(IRendererControl::StdRendererControl kind)
{
    if (kind == IRendererControl::kMultiPassControl)
        return new RendererControlMultiPass();
    return nullptr;
}

RendererControlMultiPass::RendererControlMultiPass() = default;

RendererControlMultiPass::~RendererControlMultiPass()
{
    // Deleting cannot be refused as Shutdown is: a caller that holds the render lock gives it up
    // here, so that the render thread, which may be waiting for it, can end before the controller
    // goes. The lock goes with the controller in any case.
    if (_renderLockOwner.load() == std::this_thread::get_id()) {
        _Console()->Warning("RendererControlMultiPass deleted under its render lock; the lock is released\n");
        {
            // Told first, so that the loop, once it has the lock, renders nothing more.
            StateGuard state(_stateLock);
            if (_thread)
                _state = kState_Stopping;
        }
        while (_renderLockOwner.load() == std::this_thread::get_id())
            ReleaseRenderLock();
    }
    Shutdown();
}

IMgrConsole* RendererControlMultiPass::_Console()
{
    IMgrConsole* console = _context ? _context->GetConsole() : nullptr;
    return console ? console : GetMgrConsole();
}

bool RendererControlMultiPass::Init(IRenderer* renderer, IBeamkitContext* context, Effects::IMgrEffects* effects)
{
    auto* multiPass = dynamic_cast<IRendererMultiPass*>(renderer);
    if (!renderer || !context || !multiPass)
        return false;
    _renderer = renderer;
    _multiPass = multiPass;
    _context = context;
    _effects = effects;
    PassGuard pass(_passLock);
    _passNum = 0;
    _initialPassNum = -_maxNumFractionalPasses;
    _initialPass = false;
    _doSubRenders = false;
    _passTimeHistory[0] = _passTimeHistory[1] = 0;
    _historyIndex = 0;
    _degradationCooldown = 2;
    return true;
}

void RendererControlMultiPass::Shutdown()
{
    if (!_MayWaitForRenderThread("Shutdown"))
        return;
    // The thread goes first: deactivating under a running loop would pull the effect from its pass.
    {
        std::lock_guard<std::mutex> life(_threadLifeLock);
        _DestroyRenderThread();
    }
    if (_activeRenderer && _activeRenderer->Deactivate())
        _activeRenderer = nullptr;
    PassGuard pass(_passLock);
    _subRenderers.clear();
}

bool RendererControlMultiPass::RenderFrame(bool paused)
{
    bool hasThread;
    {
        StateGuard state(_stateLock);
        hasThread = _thread != nullptr;
        if (hasThread) {
            _paused = paused;
            RequireRestart(true);
        }
    }
    if (hasThread)
        return true;
    _paused = paused;
    return StartRenderThread(paused);
}

void RendererControlMultiPass::RequireRestart(bool wakeIdle)
{
    const bool initialPass = _SafeGetIsInitialPass();
    StateGuard state(_stateLock);
    const RenderState current = _state.load();
    if (current == kState_Rendering) {
        _state = kState_Restart;
        // The first pass of a frame runs to its end: it is all the frame shows.
        if (!initialPass)
            _AbortMainPass();
    } else if (wakeIdle && _thread) {
        _state = kState_Restart;
        _WakeIdleThread(current == kState_Error || current == kState_Finished);
    }
}

void RendererControlMultiPass::Pause()
{
    StateGuard state(_stateLock);
    _paused = true;
}

void RendererControlMultiPass::Resume()
{
    StateGuard state(_stateLock);
    if (!_paused)
        return;
    _paused = false;
    if (_state == kState_Restart && _thread)
        _WakeIdleThread(false);
}

bool RendererControlMultiPass::AcquireRenderLock(unsigned long milliseconds)
{
    // The owner takes it again at once; a try does not wait.
    const bool waits = milliseconds != 0 && _renderLockOwner.load() != std::this_thread::get_id();
    if (waits)
        _renderLockWaitsBegun.fetch_add(1);
    bool locked;
    if (milliseconds == kWaitWithoutLimit) {
        _renderLock.lock();
        locked = true;
    } else if (milliseconds == 0) {
        locked = _renderLock.try_lock();
    } else {
        locked = _renderLock.try_lock_for(std::chrono::milliseconds(milliseconds));
    }
    if (waits)
        _EndRenderLockWait();
    if (!locked)
        return false;
    if (_renderLockOwner.load() == std::this_thread::get_id()) {
        ++_renderLockDepth;
    } else {
        _renderLockOwner = std::this_thread::get_id();
        _renderLockDepth = 1;
    }
    return true;
}

void RendererControlMultiPass::_EndRenderLockWait()
{
    _renderLockWaitsEnded.fetch_add(1);
    // Under the mutex, so that the loop cannot miss the wake-up between its test and its wait.
    std::lock_guard<std::mutex> guard(_handOverLock);
    _handOver.notify_all();
}

void RendererControlMultiPass::_AcquireRenderLockAfterWaiters()
{
    // Only waits begun by now: later ones do not hold the loop up (they take their turn after
    // its pass), so a thread that asks again and again cannot stop the rendering.
    const uint64_t begun = _renderLockWaitsBegun.load();
    if (_renderLockWaitsEnded.load() < begun && _renderLockOwner.load() != std::this_thread::get_id()) {
        std::unique_lock<std::mutex> guard(_handOverLock);
        _handOver.wait(guard, [&] { return _renderLockWaitsEnded.load() >= begun; });
    }
    AcquireRenderLock(kWaitWithoutLimit);
}

void RendererControlMultiPass::ReleaseRenderLock()
{
    // Releasing a lock this thread does not hold would corrupt it.
    if (_renderLockOwner.load() != std::this_thread::get_id())
        return;
    if (--_renderLockDepth == 0)
        _renderLockOwner = std::thread::id();
    _renderLock.unlock();
}

bool RendererControlMultiPass::RegisterNotifyCallback(IRendererControlNotifyCallback* callback)
{
    if (!callback)
        return false;
    std::lock_guard<std::mutex> guard(_callbackLock);
    _callbacks.push_back(callback);
    return true;
}

bool RendererControlMultiPass::UnRegisterNotifyCallback(IRendererControlNotifyCallback* callback)
{
    if (!callback)
        return false;
    std::lock_guard<std::mutex> guard(_callbackLock);
    const size_t before = _callbacks.size();
    std::erase(_callbacks, callback);
    return _callbacks.size() != before;
}

IRendererControlNotifyCallback* RendererControlMultiPass::GetHeadNotifyCallback()
{
    std::lock_guard<std::mutex> guard(_callbackLock);
    return _callbacks.empty() ? nullptr : _callbacks.front();
}

std::vector<IRendererControlNotifyCallback*> RendererControlMultiPass::_Callbacks()
{
    std::lock_guard<std::mutex> guard(_callbackLock);
    return _callbacks;
}

bool RendererControlMultiPass::AddSubRenderer(IRenderer* renderer, Entities::PrefixPrimitive* prefix)
{
    auto* singlePass = dynamic_cast<IRendererSinglePass*>(renderer);
    if (!renderer || !singlePass)
        return false;
    auto entry = std::make_shared<SubRenderer>();
    entry->renderer = renderer;
    entry->singlePass = singlePass;
    entry->prefix = prefix;
    PassGuard pass(_passLock);
    _subRenderers.push_back(std::move(entry));
    return true;
}

std::shared_ptr<RendererControlMultiPass::SubRenderer> RendererControlMultiPass::_SubRendererAt(int index)
{
    PassGuard pass(_passLock);
    if (index < 0 || static_cast<size_t>(index) >= _subRenderers.size())
        return nullptr;
    return _subRenderers[static_cast<size_t>(index)];
}

void RendererControlMultiPass::SetSubRendererDirty(int index, bool dirty)
{
    if (auto entry = _SubRendererAt(index))
        entry->dirty = dirty;
}

bool RendererControlMultiPass::GetSubRendererDirty(int index)
{
    auto entry = _SubRendererAt(index);
    return entry && entry->dirty;
}

void RendererControlMultiPass::SetAdaptiveDegradationOn(bool on)
{
    if (_adaptiveDegradationOn.exchange(on) == on)
        return;
    PassGuard pass(_passLock);
    _initialPassNum = -_maxNumFractionalPasses;
}

int RendererControlMultiPass::GetInitialPassNum()
{
    PassGuard pass(_passLock);
    return _initialPassNum;
}

bool RendererControlMultiPass::_MayWaitForRenderThread(const char* operation)
{
    const char* reason = nullptr;
    if (_renderThreadId.load() == std::this_thread::get_id())
        reason = "it was called on the render thread";
    else if (_renderLockOwner.load() == std::this_thread::get_id())
        reason = "the calling thread holds the render lock";
    if (!reason)
        return true;
    _Console()->Error("RendererControlMultiPass::%s refused: %s, and the render thread may be waiting for it\n",
                      operation, reason);
    return false;
}

bool RendererControlMultiPass::StartRenderThread(bool paused)
{
    if (!_MayWaitForRenderThread("StartRenderThread"))
        return false;
    std::lock_guard<std::mutex> life(_threadLifeLock);
    _DestroyRenderThread();
    if (!_CreateRenderThread())
        return false;
    StateGuard state(_stateLock);
    _paused = paused;
    _state = kState_Restart;
    _SetCommand(kCommand_Start);
    return true;
}

bool RendererControlMultiPass::ShutdownRenderThread()
{
    if (!_MayWaitForRenderThread("StopRenderer"))
        return false;
    std::lock_guard<std::mutex> life(_threadLifeLock);
    return _DestroyRenderThread();
}

bool RendererControlMultiPass::_CreateRenderThread()
{
    auto* record = new RenderThread();
    record->owner = this;
    record->context = _context;
    record->command = kCommand_Idle;
    try {
        record->thread = std::thread([this, record] {
            pthread_setname_np(pthread_self(), kRenderThreadName);
            _renderThreadId = std::this_thread::get_id();
            if (record->context)
                GetMgrBeamkit()->SetCurrentBeamkitContext(record->context);
            std::unique_lock<std::mutex> lock(record->lock);
            for (;;) {
                record->wake.wait(lock, [record] { return record->command != kCommand_Idle; });
                if (record->command == kCommand_Exit)
                    break;
                if (record->command != kCommand_Running && record->command != kCommand_Start)
                    continue;
                for (;;) {
                    lock.unlock();
                    _RenderLoop(record);
                    lock.lock();
                    // A start asked for while the loop ran (command 3) runs it again at once.
                    if (record->command == kCommand_Exit || record->command != kCommand_Start)
                        break;
                }
                if (record->command == kCommand_Exit)
                    break;
                record->command = kCommand_Idle;
            }
        });
    } catch (const std::system_error&) {
        delete record;
        return false;
    }
    StateGuard state(_stateLock);
    _thread = record;
    return true;
}

bool RendererControlMultiPass::_DestroyRenderThread()
{
    RenderThread* record;
    {
        StateGuard state(_stateLock);
        record = _thread;
        if (!record) {
            _state = kState_NoThread;
            return false;
        }
        _state = kState_Stopping;
        // Taken off the controller now, so no restart wakes a record that is about to go.
        _thread = nullptr;
        // The stop does not wait for the pass in progress: its samples would be thrown away.
        _AbortMainPass();
    }
    {
        std::lock_guard<std::mutex> lock(record->lock);
        record->command = kCommand_Exit;
    }
    record->wake.notify_all();
    record->thread.join();
    record->command = kCommand_None;
    delete record;
    _renderThreadId = std::thread::id();
    _SetState(kState_Stopped);
    return true;
}

void RendererControlMultiPass::_SetCommand(int command)
{
    StateGuard state(_stateLock);
    if (!_thread)
        return;
    {
        std::lock_guard<std::mutex> lock(_thread->lock);
        _thread->command = command;
    }
    _thread->wake.notify_all();
}

void RendererControlMultiPass::_WakeIdleThread(bool alsoEnding)
{
    StateGuard state(_stateLock);
    if (!_thread)
        return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(_thread->lock);
        if (_thread->command == kCommand_Idle) {
            _thread->command = kCommand_Start;
            wake = true;
        } else if (alsoEnding && _thread->command == kCommand_Running) {
            // The loop has ended its frame but not yet gone idle: without this the request
            // would be lost when it does.
            _thread->command = kCommand_Start;
        }
    }
    if (wake)
        _thread->wake.notify_all();
}

IRendererControl::RenderState RendererControlMultiPass::_SetState(RenderState state)
{
    StateGuard guard(_stateLock);
    return _state.exchange(state);
}

void RendererControlMultiPass::_FailFrame(const char* what, int number)
{
    _Console()->Error("Render %s %d failed; the frame ends in error\n", what, number);
    StateGuard state(_stateLock);
    // A restart asked for during the pass is taken instead: the change it brings may be what
    // mends the frame. A stop keeps its own state.
    if (_state == kState_Rendering)
        _state = kState_Error;
}

void RendererControlMultiPass::_AbortMainPass()
{
    std::lock_guard<std::mutex> guard(_abortLock);
    _abortRequested = true;
    if (_mainPassRunning && _multiPass)
        _multiPass->AbortPass();
}

void RendererControlMultiPass::_WithdrawAbort()
{
    std::lock_guard<std::mutex> guard(_abortLock);
    _abortRequested = false;
}

IRenderer::RenderResult RendererControlMultiPass::_RenderMainPass(int& passes, double& renderMs, double& totalMs)
{
    {
        std::lock_guard<std::mutex> guard(_abortLock);
        if (_abortRequested) {
            _abortRequested = false;
            passes = 0;
            renderMs = totalMs = 0;
            return IRenderer::kNotRendered;
        }
        _mainPassRunning = true;
    }
    const IRenderer::RenderResult result = _multiPass->RenderPass(passes, renderMs, totalMs);
    std::lock_guard<std::mutex> guard(_abortLock);
    _mainPassRunning = false;
    _abortRequested = false;
    return result;
}

bool RendererControlMultiPass::_ShouldRenderLoopExit()
{
    const RenderState state = _state.load();
    return state == kState_Error || state == kState_Stopping || state == kState_Stopped || state == kState_Exit;
}

bool RendererControlMultiPass::_ActivateRenderer(IRenderer* renderer, Entities::PrefixPrimitive* prefix)
{
    if (renderer == _activeRenderer)
        return true;
    if (_activeRenderer && !_activeRenderer->Deactivate())
        return false;
    _activeRenderer = renderer;
    if (!renderer)
        return true;
    // The frame buffer is bound even when the effect does not activate: the pass goes ahead with
    // whatever effect is active and must not render into another renderer's frame buffer.
    const bool activated = renderer->Activate(prefix);
    IFrameBuffer* frameBuffer = renderer->GetFrameBuffer();
    const bool bound = frameBuffer && frameBuffer->Bind();
    return activated && bound;
}

int RendererControlMultiPass::_ApplyDegradation(int initialPassNum, int passMs)
{
    const int target = _targetInitialPassTime;
    if (target == 0 || passMs == 0)
        return initialPassNum;
    PassGuard pass(_passLock);
    _passTimeHistory[_historyIndex] = passMs;
    _historyIndex = (_historyIndex + 1) % 2;
    if (_degradationCooldown != 0) {
        --_degradationCooldown;
        return initialPassNum;
    }
    const int average = (_passTimeHistory[0] + _passTimeHistory[1]) / 2;
    const float ratio = static_cast<float>(average) / static_cast<float>(target);
    if (ratio > 2.25f) {
        --initialPassNum;
        _degradationCooldown = 2;
    } else if (ratio < 0.44444f) {
        ++initialPassNum;
        _degradationCooldown = 2;
    }
    return std::clamp(initialPassNum, -_maxNumFractionalPasses, 0);
}

namespace {

bool EffectsUpdate(Effects::IMgrEffects* effects, IMgrConsole* console)
{
    if (!effects)
        return true;
    Result result;
    if (effects->Update(&result))
        return true;
    if (result.GetMessages().empty()) {
        console->Error("MgrEffect::Update() failed without error strings.\n");
    } else {
        for (const std::string& message : result.GetMessages())
            console->Error("%s", message.c_str());
    }
    return false;
}

}

bool RendererControlMultiPass::_UpdateEffectsForPass(int passNum, int initialPassNum)
{
    // The compile covers every renderer's graph: a sub-render not yet rendered would leave its
    // camera inputs unset and fail the whole scene. The pass's own update goes last, so that its
    // integrator state is the one in force.
    for (int index = 0;; ++index) {
        auto entry = _SubRendererAt(index);
        if (!entry)
            break;
        if (entry->singlePass)
            entry->singlePass->UpdateEffect(_maxNumPasses, _samplesPerPixelPerPass);
    }
    _multiPass->UpdateEffect(passNum, initialPassNum, _maxNumPasses, _samplesPerPixelPerPass);
    return EffectsUpdate(_effects, _Console());
}

bool RendererControlMultiPass::_UpdateEffectsForSubRender(int index, int passNum, int initialPassNum)
{
    auto entry = _SubRendererAt(index);
    if (!entry)
        return false;
    // A sub-render dirty before a frame's first pass renders before the main renderer has ever set
    // its camera inputs; the compile covers every graph, so each renderer's inputs are set first.
    // The sub-render's own update goes last, so that its integrator state is the one in force.
    for (int other = 0;; ++other) {
        auto otherEntry = _SubRendererAt(other);
        if (!otherEntry)
            break;
        if (other != index && otherEntry->singlePass)
            otherEntry->singlePass->UpdateEffect(_maxNumPasses, _samplesPerPixelPerPass);
    }
    _multiPass->UpdateEffect(passNum, initialPassNum, _maxNumPasses, _samplesPerPixelPerPass);
    entry->singlePass->UpdateEffect(_maxNumPasses, _samplesPerPixelPerPass);
    return EffectsUpdate(_effects, _Console());
}

template <class Call>
void RendererControlMultiPass::_ForEachCallback(Call call)
{
    for (IRendererControlNotifyCallback* callback : _Callbacks())
        if (callback)
            call(callback);
}

void RendererControlMultiPass::_NotifyPreRenderFrame()
{
    _ForEachCallback([](IRendererControlNotifyCallback* c) { c->PreRenderFrame(); });
}

void RendererControlMultiPass::_NotifyPostRenderFrame()
{
    // Listeners that wait for the frame's end must be able to tell a failed frame from a finished
    // one.
    if (_state.load() == kState_Error)
        _ForEachCallback([](IRendererControlNotifyCallback* c) { c->RenderFrameFailed(); });
    _ForEachCallback([](IRendererControlNotifyCallback* c) { c->PostRenderFrame(); });
}

void RendererControlMultiPass::_NotifyPreRenderPass(bool isInitialPass, int passNum)
{
    _ForEachCallback([&](IRendererControlNotifyCallback* c) { c->PreRenderPass(isInitialPass, passNum); });
}

void RendererControlMultiPass::_NotifyPostRenderPass(int passNum, double renderMs, double totalMs)
{
    _ForEachCallback([&](IRendererControlNotifyCallback* c) { c->PostRenderPass(passNum, renderMs, totalMs); });
}

bool RendererControlMultiPass::_NotifyPreSubRender(int index)
{
    bool any = false;
    _ForEachCallback([&](IRendererControlNotifyCallback* c) { any = c->PreSubRender(index) || any; });
    return any;
}

void RendererControlMultiPass::_NotifyPostSubRender(int index, double renderMs, double totalMs)
{
    _ForEachCallback([&](IRendererControlNotifyCallback* c) { c->PostSubRender(index, renderMs, totalMs); });
}

int RendererControlMultiPass::_SafeGetPassNum()
{
    PassGuard pass(_passLock);
    return _passNum;
}

bool RendererControlMultiPass::_SafeGetIsInitialPass()
{
    PassGuard pass(_passLock);
    return _initialPass;
}

bool RendererControlMultiPass::_SafeGetDoSubRenders()
{
    PassGuard pass(_passLock);
    return _doSubRenders;
}

void RendererControlMultiPass::_SafeSetDoSubRenders(bool doSubRenders)
{
    PassGuard pass(_passLock);
    _doSubRenders = doSubRenders;
}

void RendererControlMultiPass::_SafeSetMaxNumFractionalPasses(int passes)
{
    PassGuard pass(_passLock);
    _maxNumFractionalPasses = passes;
}

void RendererControlMultiPass::RenderLoop()
{
    RenderThread* record;
    {
        StateGuard state(_stateLock);
        record = _thread;
    }
    if (record)
        _RenderLoop(record);
}

void RendererControlMultiPass::_RenderLoop(RenderThread* record)
{
    auto command = [record] {
        std::lock_guard<std::mutex> lock(record->lock);
        return record->command;
    };
    int p0;
    {
        StateGuard state(_stateLock);
        // A shutdown that came between the thread's wake-up and here has taken the thread off the
        // controller and is about to join it (or already waits): the frame must not start, nor
        // its state and command overwrite the stop and the exit, or the join waits for ever.
        if (_thread != record)
            return;
        _state = kState_Rendering;
        // A request left by a stop or restart that found no pass to end belongs to no pass of
        // this frame.
        _WithdrawAbort();
        std::lock_guard<std::mutex> lock(record->lock);
        record->command = kCommand_Running;
    }
    double renderMs = 0, totalMs = 0;
    {
        PassGuard pass(_passLock);
        p0 = _initialPassNum;
    }
    _NotifyPreRenderFrame();
    {
        PassGuard pass(_passLock);
        _passNum = p0;
        _initialPass = true;
        _doSubRenders = true;
    }

    for (;;) {
        if (command() == kCommand_Exit)
            return;
        int n = _SafeGetPassNum();
        int passes = 0;
        IRenderer::RenderResult result = IRenderer::kRendered;
        bool paused;
        {
            StateGuard state(_stateLock);
            _NotifyPreRenderPass(_SafeGetIsInitialPass(), n);
            if (_ShouldRenderLoopExit()) {
                _NotifyPostRenderFrame();
                return;
            }
            paused = _paused;
            if (!_SafeGetIsInitialPass() && _state == kState_Restart) {
                {
                    PassGuard pass(_passLock);
                    _passNum = p0;
                    _initialPass = true;
                    _doSubRenders = true;
                }
                // The abort asked for with the restart was for the pass the restart replaces.
                _WithdrawAbort();
                if (!paused)
                    _state = kState_Rendering;
                _NotifyPreRenderPass(true, p0);
            }
            n = _SafeGetPassNum();
        }

        if (_SafeGetDoSubRenders()) {
            for (int index = 0;; ++index) {
                auto entry = _SubRendererAt(index);
                if (!entry)
                    break;
                if (!entry->dirty)
                    continue;
                double subTotalMs = 0;
                _NotifyPreSubRender(index);
                _AcquireRenderLockAfterWaiters();
                _ActivateRenderer(entry->renderer, entry->prefix);
                if (!_UpdateEffectsForSubRender(index, n, p0)) {
                    _SetState(kState_Error);
                    result = IRenderer::kNotRendered;
                } else if (!paused) {
                    result = entry->singlePass->Render(renderMs, subTotalMs);
                    if (result == IRenderer::kStopFrame)
                        _FailFrame("sub-render", index);
                    if (result == IRenderer::kRendered) {
                        IFrameBuffer* frameBuffer = entry->renderer->GetFrameBuffer();
                        if (frameBuffer)
                            frameBuffer->NotifyPassCompleted();
                        IDisplayDataServer* server = frameBuffer ? frameBuffer->GetDisplayDataServer() : nullptr;
                        ServerHold hold(server);
                        if (server)
                            server->UpdateScaled(1.0f);
                        if (IToneMap* toneMap = entry->renderer->GetToneMap())
                            toneMap->InitPass(0, renderMs, subTotalMs);
                        entry->dirty = false;
                    }
                }
                ReleaseRenderLock();
                if (result == IRenderer::kRendered)
                    _NotifyPostSubRender(index, renderMs, subTotalMs);
            }
        }

        _SafeSetDoSubRenders(false);
        _AcquireRenderLockAfterWaiters();
        bool passTried = false;
        if (result == IRenderer::kRendered) {
            if (_ShouldRenderLoopExit()) {
                _NotifyPostRenderFrame();
                ReleaseRenderLock();
                return;
            }
            _ActivateRenderer(_renderer, nullptr);
            if (!_UpdateEffectsForPass(n, p0)) {
                _SetState(kState_Error);
                result = IRenderer::kNotRendered;
            } else if (!paused) {
                result = _RenderMainPass(passes, renderMs, totalMs);
                passTried = true;
                if (result == IRenderer::kStopFrame)
                    _FailFrame("pass", n);
            }
        }
        if (!paused && result == IRenderer::kRendered) {
            IFrameBuffer* frameBuffer = _renderer->GetFrameBuffer();
            if (frameBuffer)
                frameBuffer->NotifyPassCompleted();
            IDisplayDataServer* server = frameBuffer ? frameBuffer->GetDisplayDataServer() : nullptr;
            ServerHold hold(server);
            if (server) {
                if (_normalizeByAlpha) {
                    server->UpdateNormalizeByAlpha();
                } else {
                    const int samples = std::max(_samplesPerPixelPerPass.load(), 1);
                    server->UpdateScaled(1.0f / static_cast<float>(std::max(n + 1, 1) * samples));
                }
            }
            if (IToneMap* toneMap = _renderer->GetToneMap())
                toneMap->InitPass(n, renderMs, totalMs);
        }
        ReleaseRenderLock();

        if (paused) {
            std::unique_lock<std::mutex> lock(record->lock);
            record->wake.wait_for(lock, kPausePoll, [record] { return record->command == kCommand_Exit; });
        } else {
            if (result == IRenderer::kRendered)
                _NotifyPostRenderPass(n, renderMs, totalMs);
            PassGuard pass(_passLock);
            // An opening pass that the renderer did not render stays the opening pass: the
            // runtime keeps a stop that comes between two of its frames for the next one, so a
            // restart that aborts a pass just after it ended stops the new frame's first pass
            // before it starts. Rendered again as the opening pass, it is still never aborted and
            // its time still feeds the degradation.
            if (_initialPass && !(passTried && result == IRenderer::kNotRendered)) {
                _initialPass = false;
                if (_adaptiveDegradationOn)
                    p0 = _ApplyDegradation(p0, static_cast<int>(renderMs));
                _initialPassNum = p0;
            }
            _passNum = n + passes;
        }

        if (_ShouldRenderLoopExit()) {
            _NotifyPostRenderFrame();
            return;
        }
        if (result == IRenderer::kStopFrame || _SafeGetPassNum() >= _maxNumPasses) {
            _NotifyPostRenderFrame();
            StateGuard state(_stateLock);
            if (_state == kState_Restart) {
                // Asked for during the last pass or by a listener of the frame's end: the next
                // frame starts at once instead of the request being lost.
                std::lock_guard<std::mutex> lock(record->lock);
                if (record->command != kCommand_Exit)
                    record->command = kCommand_Start;
                return;
            }
            _state = kState_Finished;
            return;
        }
    }
}

}
