/*
 * Lets a test steer a render loop pass by pass from another thread and check afterwards what
 * happened in what order. UpdateEffect stores the pass numbers, and the next RenderPass takes them
 * through the gate and then through the scripted time and result. The test arms the gate before
 * that pass starts, waits until it is entered, then releases or aborts it. The display server
 * numbers its lock holds and the tone map notes the number current at InitPass, so equal non-zero
 * numbers show that a refresh and an InitPass shared one hold. Listeners given the same EventLog
 * produce one common order of events.
 */
#pragma once

// Stand-ins for what the render controller drives: renderers whose passes are scripted (times,
// results, passes that block until released or aborted), a frame buffer and display data server
// that record the refresh, a tone map that records InitPass, and a listener that logs every
// notification. All are safe to call from the render thread while a test thread reads them.

#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IRenderer.h"
#include "render/pipeline/IRendererControl.h"
#include "render/sampling/IToneMap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Corvane::Render::Testing {

// Has no picture to give: reads fail and the display buffer is null. A refresh appends to scales
// and refreshHolds under one guard, so entry i of both describes the same refresh.
class FakeDisplayServer : public IDisplayDataServer
{
public:
    int GetWidth() override { return 4; }
    int GetHeight() override { return 4; }
    bool GetBytes(IToneMap*, float, uint8_t*, int, size_t) override { return false; }
    bool GetFloats(IToneMap*, float*, int) override { return false; }
    Color4fSSE* GetDisplayBuffer() override { return nullptr; }
    bool UpdateNormalizeByAlpha() override
    {
        std::lock_guard<std::mutex> guard(lock);
        scales.push_back(0.0f);
        refreshHolds.push_back(hold);
        return true;
    }
    bool UpdateScaled(float factor) override
    {
        std::lock_guard<std::mutex> guard(lock);
        scales.push_back(factor);
        refreshHolds.push_back(hold);
        return true;
    }
    void LockServer() override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Numbers are not reused: lock, unlock, lock gives hold 1, 0, 2. The guard covers only
        // this bookkeeping and is gone on return, so a caller inside a hold can still refresh or
        // ask for Hold without deadlocking on the mutex.
        hold = ++holds;
    }
    void UnlockServer() override
    {
        std::lock_guard<std::mutex> guard(lock);
        hold = 0;
    }
    // Returns a copy made under the guard, so the test can walk through it while the render thread
    // appends more.
    std::vector<float> Scales()
    {
        std::lock_guard<std::mutex> guard(lock);
        return scales;
    }
    // The hold of the server lock under way (numbered from 1), 0 outside one.
    int Hold()
    {
        std::lock_guard<std::mutex> guard(lock);
        return hold;
    }

    std::mutex lock;
    std::vector<float> scales; // 0 stands for a refresh normalised by alpha
    std::vector<int> refreshHolds; // the hold each refresh came in
    int holds = 0;
    int hold = 0;
};

class FakeFrameBuffer : public IFrameBuffer
{
public:
    // FakeRendererBase holds this object by value and hands out its address, so it must not free
    // itself here.
    void DeleteThis() override {}
    bool Init(IMgrConsole*, IBeamkitContext*, int, int, const char*) override { return true; }
    void Shutdown() override {}
    bool Bind() override
    {
        ++binds;
        return true;
    }
    bool Resize(int, int) override { return true; }
    bool SetFilter(IBKFrameBufferFilter*) override { return true; }
    int GetWidth() override { return 4; }
    int GetHeight() override { return 4; }
    void Clear() override {}
    void ClearAttachment(int) override {}
    void SetPassInfo(int, int) override {}
    // Gives 0 and 0 whatever SetPassInfo was told, as that call stores nothing.
    void GetPassInfo(int& pass, int& value) override { pass = value = 0; }
    bool ReadPixels(const std::string&, Color4fSSE*, IToneMap*) override { return false; }
    bool ReadPixels(int, Color4fSSE*, IToneMap*) override { return false; }
    IDisplayDataServer* GetDisplayDataServer() override { return &server; }
    IBKFrameBuffer* GetBKFrameBuffer() override { return nullptr; }
    bool AddAttachment(const std::string&, eFormat, eDataType, bool, eBlendMode, const Color4f&) override { return false; }
    bool RemoveAttachment(int) override { return false; }
    int GetNumAttachments() override { return 1; }
    IBKFrameBufferAttachment* GetAttachment(int) override { return nullptr; }
    int GetAttachmentIndex(const std::string&) override { return -1; }
    // The result is a reference, so the string has to be a member that lives as long as the
    // buffer. The index is ignored.
    const std::string& GetAttachmentName(int) override { return name; }
    int GetAttachmentFormat(int) override { return 0; }
    int GetAttachmentDataType(int) override { return 0; }
    void SetDisplayAttachment(const std::string&) override {}
    void SetDisplayAttachment(int) override {}
    void NotifyPassCompleted() override { ++completed; }

    FakeDisplayServer server;
    std::string name = "o_color";
    std::atomic<int> binds{0};
    std::atomic<int> completed{0};
};

class FakeToneMap : public IToneMap
{
public:
    void DeleteThis() override {}
    std::string GetName() const override { return "fake"; }
    void InitSession(int, int) override {}
    void InitPass(int pass, double, double) override
    {
        // Read before taking this object's own lock, so the two mutexes are never held together
        // here and need no lock order.
        const int hold = server ? server->Hold() : 0;
        std::lock_guard<std::mutex> guard(lock);
        passes.push_back(pass);
        // Entry i belongs to passes[i]. A 0 means either that no server was set or that no hold
        // was under way.
        holds.push_back(hold);
    }
    void Shutdown() override {}
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE*, Color4fSSE*) override {}

    std::mutex lock;
    std::vector<int> passes;
    // The display server whose lock hold each InitPass came in (none without a server).
    FakeDisplayServer* server = nullptr;
    std::vector<int> holds;
};

// Everything a renderer answers that the controller does not use.
class FakeRendererBase : public virtual IRenderer
{
public:
    bool Init(const char*, IRendererControl*, IBeamkitContext*, IFrameBuffer*, Effects::IMgrEffects*,
              IMgrIntegrators*) override
    {
        return true;
    }
    void Shutdown() override {}
    bool Activate(Entities::PrefixPrimitive* prefix) override
    {
        // The call is counted and its prefix kept even when activates makes it fail, so a test can
        // also check refused activations.
        ++activations;
        lastPrefix = prefix;
        return activates;
    }
    bool Deactivate() override
    {
        ++deactivations;
        return true;
    }
    bool SetRenderResolution(int, int, bool) override { return true; }
    int GetRenderWidth() override { return 4; }
    int GetRenderHeight() override { return 4; }
    bool SetRenderRegion(bool, int, int, int, int) override { return true; }
    void SetRenderOrientation(bool, bool) override {}
    bool SetCameraInstance(Entities::ICameraInstance*) override { return true; }
    bool SetEnvironment(const Entities::DefaultPrimitive*) override { return true; }
    void SetAdaptiveFrameSampler(IAdaptiveFrameSampler*) override {}
    void SetFrameBufferDisplay(IFrameBufferDisplay*) override {}
    // Keeps the bare pointer without owning it, so the tone map has to outlive its use through
    // GetToneMap.
    void SetToneMap(IToneMap* map) override { toneMap = map; }
    void SetStochasticFilteringOn(bool) override {}
    void SetImageFilter(IImageFilter*) override {}
    IAdaptiveFrameSampler* GetAdaptiveFrameSampler() override { return nullptr; }
    IFrameBuffer* GetFrameBuffer() override { return &frameBuffer; }
    IFrameBufferDisplay* GetFrameBufferDisplay() override { return nullptr; }
    IToneMap* GetToneMap() override { return toneMap; }
    bool GetStochasticFilteringOn() const override { return false; }
    IImageFilter* GetImageFilter() const override { return nullptr; }
    Entities::ICameraInstance* GetCameraInstance() override { return nullptr; }
    Effects::IShader* GetFrameShader() override { return nullptr; }

    FakeFrameBuffer frameBuffer;
    IToneMap* toneMap = nullptr;
    bool activates = true;
    std::atomic<int> activations{0};
    std::atomic<int> deactivations{0};
    std::atomic<Entities::PrefixPrimitive*> lastPrefix{nullptr};
};

// A pass that a test holds inside the renderer: Enter blocks the render thread until Release or
// an abort; the test waits for it with WaitEntered.
class PassGate
{
public:
    // Blocks the next pass numbered `pass`.
    void Arm(int pass)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _armed = pass;
        // Clears what an earlier pass left behind; a stale release or abort would let the newly
        // armed pass straight through.
        _entered = _released = _aborted = false;
    }
    // True when the pass was aborted.
    bool Enter(int pass)
    {
        std::unique_lock<std::mutex> guard(_lock);
        // Passes with other numbers go through at once and count as not aborted, even if Abort was
        // called while nothing was armed.
        if (!_armed || *_armed != pass)
            return false;
        // The gate works once per Arm: a later pass with the same number is not held.
        _armed.reset();
        _entered = true;
        _changed.notify_all();
        // Waiting gives up the mutex, so Release and Abort can get in. Either one called between
        // Arm and this point already satisfies the condition, and the pass does not block at all.
        _changed.wait(guard, [this] { return _released || _aborted; });
        // An abort wins over a release when both were called.
        return _aborted;
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> guard(_lock);
        // Entering stays on record until the next Arm, so this also succeeds after the pass has
        // left the gate. It returns false after 10 s.
        return _changed.wait_for(guard, std::chrono::seconds(10), [this] { return _entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _released = true;
        _changed.notify_all();
    }
    void Abort()
    {
        std::lock_guard<std::mutex> guard(_lock);
        _aborted = true;
        _changed.notify_all();
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::optional<int> _armed;
    bool _entered = false;
    bool _released = false;
    bool _aborted = false;
};

class FakeMultiPassRenderer : public IRendererMultiPass, public FakeRendererBase
{
public:
    bool UpdateEffect(int passNum, int initialPassNum, int, int) override
    {
        _passNum = passNum;
        _initialPassNum = initialPassNum;
        ++effectUpdates;
        return true;
    }
    // Renders one pass taking passMs(pass, initial) milliseconds of ray-tracing time (1 unless
    // scripted); a gated pass waits for the test.
    RenderResult RenderPass(int& passes, double& renderMs, double& totalMs) override
    {
        ++renderCalls;
        // Cleared before the gate, so an aborted pass reports no passes and zero times, though it
        // still counts in renderCalls.
        passes = 0;
        renderMs = totalMs = 0;
        const int pass = _passNum;
        if (gate.Enter(pass))
            return kNotRendered;
        // A script returning 5 gives renderMs 5 and totalMs 6; without one they are 1 and 2.
        renderMs = passMs ? passMs(pass, _initialPassNum) : 1.0;
        totalMs = renderMs + 1.0;
        // A result other than kRendered leaves passes at 0 but keeps the times set above.
        const RenderResult result = passResult ? passResult(pass) : kRendered;
        if (result == kRendered)
            passes = 1;
        return result;
    }
    void AbortPass() override
    {
        // Counted before the gate opens, so aborts already includes this call when the blocked
        // render thread goes on.
        ++aborts;
        gate.Abort();
    }

    std::function<double(int pass, int initial)> passMs;
    std::function<RenderResult(int pass)> passResult;
    PassGate gate;
    std::atomic<int> renderCalls{0};
    std::atomic<int> aborts{0};
    std::atomic<int> effectUpdates{0};

private:
    int _passNum = 0;
    int _initialPassNum = 0;
};

// Render never blocks, so Abort has nothing to wake. The times are fixed at 2 and 3 ms whatever
// the result.
class FakeSinglePassRenderer : public IRendererSinglePass, public FakeRendererBase
{
public:
    bool UpdateEffect(int, int) override { return true; }
    RenderResult Render(double& renderMs, double& totalMs) override
    {
        ++renderCalls;
        renderMs = 2.0;
        totalMs = 3.0;
        return result.load();
    }
    void Abort() override {}

    // Atomic, so a test can change the outcome of the next Render while the render thread runs.
    std::atomic<RenderResult> result{kRendered};
    std::atomic<int> renderCalls{0};
};

// Logs every notification as text, optionally with a tag, into a log it may share with others.
class EventLog
{
public:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _events.push_back(event);
        _changed.notify_all();
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _events;
    }
    void Clear()
    {
        // Counting in WaitFor starts again from zero after this.
        std::lock_guard<std::mutex> guard(_lock);
        _events.clear();
    }
    // Waits (at most 10 s, so a broken loop fails instead of hanging) until `count` events equal
    // to `event` were logged.
    bool WaitFor(const std::string& event, int count = 1)
    {
        std::unique_lock<std::mutex> guard(_lock);
        // Events logged before the call count too: to wait for a second occurrence, pass 2 or call
        // Clear before it can happen.
        return _changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return std::count(_events.begin(), _events.end(), event) >= count;
        });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::string> _events;
};

class RecordingListener : public IRendererControlNotifyCallback
{
public:
    // Keeps a reference, so the log has to outlive the listener. The tag goes in front of the text
    // and must be part of what WaitFor is given.
    explicit RecordingListener(EventLog& log, std::string tag = "") : _log(log), _tag(std::move(tag)) {}

    void PreRenderFrame() override { _log.Add(_tag + "PreRenderFrame"); }
    void PostRenderFrame() override { _log.Add(_tag + "PostRenderFrame"); }
    void PreRenderPass(bool isInitialPass, int passNum) override
    {
        // An initial pass -2 with tag "A:" is logged as "A:PreRenderPass(true,-2)".
        _log.Add(_tag + "PreRenderPass(" + (isInitialPass ? "true" : "false") + "," + std::to_string(passNum) + ")");
        // Runs on the notifying thread after Add has returned, so the event is already logged and
        // the hook can use the log without deadlocking.
        if (onPreRenderPass)
            onPreRenderPass(isInitialPass, passNum);
    }
    void PostRenderPass(int passNum, double, double) override
    {
        // The times are left out, so the text depends on the pass number alone.
        _log.Add(_tag + "PostRenderPass(" + std::to_string(passNum) + ")");
    }
    bool PreSubRender(int index) override
    {
        _log.Add(_tag + "PreSubRender(" + std::to_string(index) + ")");
        return true;
    }
    void PostSubRender(int index, double, double totalMs) override
    {
        // The total is cut to whole milliseconds: index 0 with 3.9 ms gives "PostSubRender(0,3)".
        _log.Add(_tag + "PostSubRender(" + std::to_string(index) + "," + std::to_string(static_cast<int>(totalMs)) +
                 ")");
    }

    void RenderFrameFailed() override { _log.Add(_tag + "RenderFrameFailed"); }

    std::function<void(bool, int)> onPreRenderPass;

private:
    EventLog& _log;
    std::string _tag;
};

}
