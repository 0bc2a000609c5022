#pragma once

#include "render/pipeline/IRendererControl.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/RenderProgress.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class IEventHandler;
class IPlaybackSource;
class IServerRenderManager;
class MgrRenderAdapter;

namespace Corvane {
class IAssertHandler;
class ILibLoader;
struct Color4fSSE;
}

namespace TalStats {
class PhStats;
}

// How the server makes the parts that live outside its object, and its clock. Tests give fakes;
// the program takes the defaults of DefaultPrismhostParts.
struct PrismhostParts
{
    std::function<IPrismhostRPC*()> createEndpoint;
    std::function<IPrismhostRPCPlugin*()> createRPCPlugin;
    // noUI is the option "no_ui".
    std::function<IPrismhostAppUIPlugin*(bool noUI)> createAppUI;
    std::function<IPrismhostTranslatorPlugin*()> createTranslator;
    std::function<IMgrEvents*()> createEvents;
    // A recorded session opened for playback, or null.
    std::function<IPlaybackSource*(const std::string& path)> openPlayback;
    std::function<TalStats::PhStats*()> statsWorker;
    std::function<void()> shutdownStats;
    // The SDK's rendering start-up (MgrCorvane::StartRendering when empty).
    std::function<bool()> startRendering;
    // Milliseconds of a steady clock, and a sleep.
    std::function<double()> nowMs;
    std::function<void(int milliseconds)> sleepMs;
    // The picture buffers of a save (16-byte aligned); null when there is no memory.
    std::function<void*(size_t bytes)> allocate;
    std::function<void(void*)> release;
    // The memory new allocations can still have (Corvane::GetAvailableMemory when empty); false
    // when it is not known, which checks nothing.
    std::function<bool(uint64_t& bytes)> availableMemory;
    // The render manager (MgrCorvane's when null) and the library loader (the process's when null).
    IServerRenderManager* renderManager = nullptr;
    Corvane::ILibLoader* loader = nullptr;
};

// The defaults: the headless user interface, the statistics worker, the real clock and memory, the
// session endpoint, the RPC plug-in (HLServerRPCPlugin), the session-file reader, the event manager
// and the translator (its host world gets its camera, lighting and materials once the server has
// them). The program puts the window's user interface in place of the headless one.
PrismhostParts DefaultPrismhostParts();

// The render server: one per process. Init reads the options, finds the SDK and either waits for
// the host's client or plays a recorded session back; the user interface then runs the event loop.
// The heavy rendering set-up waits for the client's begin-render-session message.
class Prismhost : public IPrismhost
{
public:
    class RendererCallback;

    explicit Prismhost(PrismhostParts parts = DefaultPrismhostParts());
    ~Prismhost() override;
    Prismhost(const Prismhost&) = delete;
    Prismhost& operator=(const Prismhost&) = delete;

    bool Init(int argc, char** argv, const char* configFileName);
    // The user interface's event loop; its exit code.
    int Run();

    void OnClientDisconnected() override;
    bool InitRendering() override;
    bool BeginRenderSession(const RenderSessionParams& params) override;
    bool OpenRenderSession(int width, int height, Corvane::Render::IToneMap* toneMap) override;
    void CloseRenderSession() override;
    void RenderFrame(bool startPaused) override;
    void RequireRestart() override;
    void StopRenderer() override;
    void PauseRenderer() override;
    void ResumeRenderer() override;
    int GetRenderState() override { return _renderState.load(); }
    bool IsFrameInProgress() override { return _frameInProgress.load(); }
    void SetRenderHold(bool hold) override;
    Corvane::Render::IDisplayDataServer* GetImage() override;
    int SaveImage(const std::string& path, int format, bool alpha) override;
    bool OpenLogFile(const std::string& fileName, const std::string& folder, const std::string& title) override;
    MgrPath* GetMgrPath() override { return _paths; }
    MgrConfig* GetMgrConfig() override { return _config; }
    MgrCorvane* GetMgrCorvane() override { return _sdk; }
    IMgrEvents* GetMgrEvents() override { return _events; }
    Corvane::IMgrConsole* GetMgrConsole() override;
    IPrismhostRPC* GetRPC() override { return _rpc; }
    IPrismhostAppUIPlugin* GetAppUIPlugin() override { return _appUI; }
    IPrismhostRPCPlugin* GetRPCPlugin() override { return _rpcPlugin; }
    IPrismhostTranslatorPlugin* GetTranslatorPlugin() override { return _translator; }
    bool RegisterEventHandlers(IPrismhostTranslatorPlugin* translator) override;
    void OwnTextureFile(const std::string& folder, const std::string& path) override;

    const RenderSessionParams& GetSessionParams() const { return _session; }
    // The progress of the last notification; null without a render session.
    const RenderProgress* GetProgress() const;
    bool IsPauseRequested() const { return _pauseRequested.load(); }
    bool IsRenderHold() const { return _renderHold.load(); }

    // Start-up steps, in the order Init takes them.
    bool DefineOptions();
    void SetConsoleVerbosity();
    bool StartServer();
    bool StartSession(int port);
    bool CreatePlugins();
    bool StartPlayback(const std::string& path);
    void ReadRenderSessionParams();
    // Tears down what InitRendering and a render session built, in the reverse order: the
    // renderer, the session's callback, the translator, the event manager and its handlers, and
    // the SDK's rendering parts. InitRendering runs it first, so that sessions follow each other.
    void EndRendering();

    // The picture of the session's frame buffer through the translator's tone map into the file.
    int SaveImageToFile(const std::string& path, int format, bool alpha);
    // The picture on a transparent background from the colour and background attachments; false
    // when either is missing.
    bool ComposeTransparentImage(Corvane::Color4fSSE* out);

private:
    friend class RendererCallback;

    IServerRenderManager* RenderManager();
    void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogDebug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The owned texture files nothing read: once the endpoint and the render thread have ended, no
    // one will (the client hands a later server its textures under new names).
    void RemoveOwnedTextureFiles();

    PrismhostParts _parts;
    int _argc = 0;
    char** _argv = nullptr;
    MgrPath* _paths = nullptr;
    MgrConfig* _config = nullptr;
    MgrCorvane* _sdk = nullptr;
    // Without a window ("no_ui") failed checks are logged and ignored, never asked about; the
    // handler that was active before comes back when the server goes.
    std::unique_ptr<Corvane::IAssertHandler> _headlessAsserts;
    Corvane::IAssertHandler* _previousAsserts = nullptr;
    IMgrEvents* _events = nullptr;
    // Registered once per rendering set-up; they outlive the event manager's last use.
    std::vector<std::unique_ptr<IEventHandler>> _eventHandlers;
    IPrismhostRPC* _rpc = nullptr;
    IPrismhostAppUIPlugin* _appUI = nullptr;
    IPrismhostTranslatorPlugin* _translator = nullptr;
    IPrismhostRPCPlugin* _rpcPlugin = nullptr;
    RendererCallback* _callback = nullptr;
    std::unique_ptr<MgrRenderAdapter> _renderAdapter;
    // What the queued scene events hold: the event manager counts, the endpoint's receive limit
    // bounds it with the queue.
    std::shared_ptr<std::atomic<uint64_t>> _heldEventBytes = std::make_shared<std::atomic<uint64_t>>(0);
    RenderSessionParams _session;

    // Render control: decided under _controlLock, which is never held while the render manager is
    // called (its handlers call in holding the controller's state lock).
    std::mutex _controlLock;
    std::atomic<int> _renderState{kStopped};
    std::atomic<bool> _frameInProgress{false};
    std::atomic<bool> _pauseRequested{false};
    std::atomic<bool> _renderHold{false};
    std::atomic<bool> _sessionOpen{false};
    std::atomic<bool> _logOpened{false};
    std::atomic<std::thread::id> _renderThread{};

    // No frame starts from a render session's close, or from the start of the server's end, until
    // a session opens: until the endpoint is deleted, after the render thread's stop, its threads
    // still post the client's changes (a change finding the renderer idle starts a frame at once)
    // and pass on its sync's end, and a frame started then would run while the parts it uses go.
    // The close waits for the RenderFrame calls already past the check, so that none starts the
    // render thread again behind its stop.
    bool EnterFrameStart();
    void LeaveFrameStart();
    void RefuseFrames();
    std::mutex _frameGateLock;
    std::condition_variable _frameGateIdle;
    bool _framesRefused = false; // under _frameGateLock
    int _frameStarts = 0;        // under _frameGateLock

    // The texture files the client's messages named: (folder, resolved path). Pruned of the spent
    // ones as it grows, so that it holds about as many as there are unread files.
    std::mutex _ownedTexturesLock;
    std::set<std::pair<std::string, std::string>> _ownedTextures;
    size_t _ownedTexturesPruneAt = 1024;
};

// Forwards the render thread's notifications to the server and its plug-ins.
class Prismhost::RendererCallback : public Corvane::Render::IRendererControlNotifyCallback
{
public:
    explicit RendererCallback(Prismhost* server) : _server(server) {}

    void PreRenderFrame() override;
    void PostRenderFrame() override;
    void PreRenderPass(bool isInitialPass, int passNum) override;
    void PostRenderPass(int passNum, double renderMs, double totalMs) override;
    bool PreSubRender(int index) override;
    void PostSubRender(int index, double renderMs, double totalMs) override;

    const RenderProgress* GetProgress() const { return &_progress; }

private:
    void Notify(int code);

    Prismhost* _server;
    RenderProgress _progress;
};
