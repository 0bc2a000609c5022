#pragma once

#include "render/pipeline/IRenderer.h"
#include "render/pipeline/IRendererControl.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Corvane {
class IMgrConsole;
}

namespace Corvane::Render {

class IRendererMultiPass;
class IRendererSinglePass;

// The progressive render controller. Its render thread renders frames: a frame starts at the
// initial pass number (negative: coarse fractional passes), renders the dirty sub-renders first,
// then pass after pass until the pass limit, a renderer's request to stop, a stop or an error.
// A restart (the scene changed) starts the frame again from its initial pass; the initial pass
// itself is never aborted, so every frame shows something. With adaptive degradation the initial
// pass number follows the measured initial-pass times towards the target time.
//
// Locks, always taken in this order: the render lock (around each sub-render and main pass; other
// threads hold it to change the scene between passes), the state lock (state changes and the
// PreRenderPass notifications), the pass lock (pass bookkeeping and the sub-renderer list). The
// state and paused flag are also atomics so that readers never wait behind a listener, which may
// hold the state lock for a whole quiet period. Settings read once per pass are atomics.
class RendererControlMultiPass : public IRendererControlMultiPass
{
public:
    enum RenderThreadCommand
    {
        kCommand_None = 0,
        kCommand_Idle = 1,
        kCommand_Running = 2,
        kCommand_Start = 3,
        kCommand_Exit = 4,
    };

    RendererControlMultiPass();
    ~RendererControlMultiPass() override;
    RendererControlMultiPass(const RendererControlMultiPass&) = delete;
    RendererControlMultiPass& operator=(const RendererControlMultiPass&) = delete;

    bool Init(IRenderer* renderer, IBeamkitContext* context, Effects::IMgrEffects* effects) override;
    void Shutdown() override;
    bool RenderFrame(bool paused) override;
    void RequireRestart(bool wakeIdle) override;
    void Pause() override;
    void Resume() override;
    RenderState GetState() override { return _state.load(); }
    bool AcquireRenderLock(unsigned long milliseconds) override;
    void ReleaseRenderLock() override;
    bool RegisterNotifyCallback(IRendererControlNotifyCallback* callback) override;
    bool UnRegisterNotifyCallback(IRendererControlNotifyCallback* callback) override;
    IRendererControlNotifyCallback* GetHeadNotifyCallback() override;
    bool AddSubRenderer(IRenderer* renderer, Entities::PrefixPrimitive* prefix) override;
    void SetSubRendererDirty(int index, bool dirty) override;
    bool GetSubRendererDirty(int index) override;

    void StopRenderer() override { ShutdownRenderThread(); }
    void SetMaxNumPasses(int passes) override { _maxNumPasses = passes; }
    void SetMaxNumFractionalPasses(int passes) override { _SafeSetMaxNumFractionalPasses(passes); }
    void SetSamplesPerPixelPerPass(int samples) override { _samplesPerPixelPerPass = samples; }
    void SetNormalizeByAlpha(bool on) override { _normalizeByAlpha = on; }
    void SetAdaptiveDegradationOn(bool on) override;
    void SetTargetInitialPassTime(int milliseconds) override { _targetInitialPassTime = milliseconds; }

    void RenderLoop();
    // False when the thread cannot be created or the caller may not wait for the render thread.
    bool StartRenderThread(bool paused);
    // True when a thread existed and was ended.
    bool ShutdownRenderThread();

    bool GetPaused() const { return _paused.load(); }
    int GetInitialPassNum();

protected:
    struct SubRenderer
    {
        IRenderer* renderer = nullptr;
        IRendererSinglePass* singlePass = nullptr;
        std::atomic<bool> dirty{false};
        Entities::PrefixPrimitive* prefix = nullptr;
    };

    struct RenderThread
    {
        std::thread thread;
        RendererControlMultiPass* owner = nullptr;
        IBeamkitContext* context = nullptr;
        int command = kCommand_None;
        std::mutex lock; // guards the command
        std::condition_variable wake;
    };

    // The render loop of one frame and its restarts, on the thread of `record`.
    void _RenderLoop(RenderThread* record);
    bool _CreateRenderThread();
    bool _DestroyRenderThread();
    bool _ActivateRenderer(IRenderer* renderer, Entities::PrefixPrimitive* prefix);
    int _ApplyDegradation(int initialPassNum, int passMs);
    bool _UpdateEffectsForPass(int passNum, int initialPassNum);
    // The sub-render's update before it renders; the main renderer's inputs are set for the pass to
    // come, since the compile covers its graph too.
    bool _UpdateEffectsForSubRender(int index, int passNum, int initialPassNum);
    bool _ShouldRenderLoopExit();
    // A pass or sub-render (`what`, numbered `number`) that the renderer failed ends the frame in
    // error, unless a restart or a stop was asked for meanwhile.
    void _FailFrame(const char* what, int number);
    RenderState _SetState(RenderState state);
    // Ends the main pass in progress through the renderer's abort, or, when none has begun yet,
    // the next main pass before it starts; a restart taken first withdraws the request. Called
    // under the state lock.
    void _AbortMainPass();
    // Runs the main pass unless an abort came for it first; an aborted pass renders nothing.
    IRenderer::RenderResult _RenderMainPass(int& passes, double& renderMs, double& totalMs);
    void _WithdrawAbort();

    void _NotifyPreRenderFrame();
    void _NotifyPostRenderFrame();
    void _NotifyPreRenderPass(bool isInitialPass, int passNum);
    void _NotifyPostRenderPass(int passNum, double renderMs, double totalMs);
    bool _NotifyPreSubRender(int index);
    void _NotifyPostSubRender(int index, double renderMs, double totalMs);

    int _SafeGetPassNum();
    bool _SafeGetIsInitialPass();
    bool _SafeGetDoSubRenders();
    void _SafeSetDoSubRenders(bool doSubRenders);
    void _SafeSetMaxNumFractionalPasses(int passes);

    // Whether the calling thread may wait for the render thread; writes the refusal otherwise.
    bool _MayWaitForRenderThread(const char* operation);
    void _SetCommand(int command);
    // Command 1 (idle) becomes 3 and the thread is woken. With `alsoEnding`, a loop that has
    // already decided to end (command still 2) is told to run again.
    void _WakeIdleThread(bool alsoEnding);
    IMgrConsole* _Console();
    std::shared_ptr<SubRenderer> _SubRendererAt(int index);
    // A copy: listeners may register or unregister while they are being called.
    std::vector<IRendererControlNotifyCallback*> _Callbacks();
    template <class Call>
    void _ForEachCallback(Call call);

    std::vector<std::shared_ptr<SubRenderer>> _subRenderers; // under the pass lock
    IRenderer* _renderer = nullptr;
    IRendererMultiPass* _multiPass = nullptr;
    IBeamkitContext* _context = nullptr;
    Effects::IMgrEffects* _effects = nullptr;
    RenderThread* _thread = nullptr;
    std::mutex _threadLifeLock; // serialises thread creation and destruction
    std::recursive_timed_mutex _renderLock;
    std::atomic<std::thread::id> _renderLockOwner{};
    int _renderLockDepth = 0; // changed only by the owner
    // Other threads' waits for the render lock, counted as they begin and as they end (the lock
    // taken or the time up). The mutex is not fair: the loop, which gives the lock up after every
    // pass and takes it again a moment later, would take it back before a woken waiter runs, pass
    // after pass. So before it takes the lock for a pass the loop lets every wait that has begun
    // end first. Innermost lock: nothing is taken under it.
    std::atomic<uint64_t> _renderLockWaitsBegun{0};
    std::atomic<uint64_t> _renderLockWaitsEnded{0};
    std::mutex _handOverLock;
    std::condition_variable _handOver;
    void _EndRenderLockWait();
    // The loop's AcquireRenderLock, after the waits that have begun.
    void _AcquireRenderLockAfterWaiters();
    std::recursive_mutex _passLock;
    std::recursive_mutex _stateLock;
    std::mutex _callbackLock;
    // Innermost lock: guards the two flags below, so that the runtime is told to stop only while
    // the main pass renders. A stop sent between two frames would be kept for the next frame on
    // the shared context, which may be another renderer's.
    std::mutex _abortLock;
    bool _mainPassRunning = false; // under the abort lock
    bool _abortRequested = false;  // under the abort lock
    std::vector<IRendererControlNotifyCallback*> _callbacks;
    std::atomic<int> _maxNumPasses{0};
    int _maxNumFractionalPasses = 0; // under the pass lock
    int _passNum = 0;                // under the pass lock
    bool _initialPass = false;       // under the pass lock
    bool _doSubRenders = false;      // under the pass lock
    std::atomic<bool> _adaptiveDegradationOn{false};
    std::atomic<int> _targetInitialPassTime{100};
    int _passTimeHistory[2] = {0, 0}; // the rest of the degradation record is under the pass lock
    int _historyIndex = 0;
    int _degradationCooldown = 2;
    int _initialPassNum = 0;
    std::atomic<int> _samplesPerPixelPerPass{1};
    std::atomic<bool> _normalizeByAlpha{true};
    std::atomic<RenderState> _state{kState_NoThread}; // written under the state lock
    std::atomic<bool> _paused{false};                 // written under the state lock
    IRenderer* _activeRenderer = nullptr;             // render thread, or no thread
    std::atomic<std::thread::id> _renderThreadId{};
};

}
