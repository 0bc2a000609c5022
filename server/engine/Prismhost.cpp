#include "server/engine/Prismhost.h"

#include "core/AssertHandlers.h"
#include "core/Color.h"
#include "core/IConsole.h"
#include "core/IFileConsoleInterface.h"
#include "core/IMgrConsole.h"
#include "core/SystemInfo.h"
#include "core/WaitDeadline.h"
#include "platform/image/ImageStatus.h"
#include "platform/image/Writer.h"
#include "render/pipeline/FrameBufferDisplayDataServer.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IImgOpWorkDispatch.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/IToneMapAdaptation.h"
#include "textures/IMgrTextures.h"
#include "beamkit_wrapper/IBKFrameBufferAttachment.h"
#include "server/engine/HeadlessAppUI.h"
#include "server/engine/HeadlessAssertHandler.h"
#include "server/engine/IMgrEvents.h"
#include "server/engine/IPrismhostAppUIPlugin.h"
#include "server/engine/IPrismhostRPC.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/rpc/HLServerRPCPlugin.h"
#include "server/engine/IPrismhostTranslatorPlugin.h"
#include "server/engine/IServerRenderManager.h"
#include "server/engine/MgrConfig.h"
#include "server/engine/MgrCorvane.h"
#include "server/engine/MgrPath.h"
#include "server/engine/MgrRenderAdapter.h"
#include "server/engine/PrismhostOptions.h"
#include "server/engine/RenderSize.h"
#include "server/engine/events/EventHandlers.h"
#include "server/engine/events/MgrEvents.h"
#include "server/engine/translator/HLTranslator.h"
#include "server/engine/session/PrismhostRPC.h"
#include "server/engine/session/Serializer.h"
#include "server/stats/PhStats.h"
#include "server/stats/PhostWorkerThreadImp.h"
#include "server/shared/TextureFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using namespace Corvane;

namespace {

constexpr double kClientWaitMs = 10000.0;
constexpr int kClientPollMs = 33;
// Pixels at most this transparent are written as nothing at all in a PNG.
constexpr float kTransparentAlpha = 0.0019f;

std::string FormatText(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return text.data();
}

float SrgbEncode(float x)
{
    return x < 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

}

PrismhostParts DefaultPrismhostParts()
{
    PrismhostParts parts;
    parts.createAppUI = [](bool) -> IPrismhostAppUIPlugin* { return new HeadlessAppUI(); };
    parts.statsWorker = [] { return TalStats::GetWorkerThread(); };
    parts.shutdownStats = [] { TalStats::ShutdownWorkerThread(); };
    parts.createEndpoint = []() -> IPrismhostRPC* { return new PrismhostRPC(); };
    parts.createRPCPlugin = []() -> IPrismhostRPCPlugin* { return new HLServerRPCPlugin(); };
    parts.createEvents = []() -> IMgrEvents* { return new MgrEvents(); };
    parts.createTranslator = []() -> IPrismhostTranslatorPlugin* {
        HLTranslator::Parts translator;
        translator.statsWorker = TalStats::GetWorkerThread();
        return new HLTranslator(translator);
    };
    parts.openPlayback = [](const std::string& path) -> IPlaybackSource* {
        auto* source = new Serializer();
        if (source->OpenForReading(path.c_str()))
            return source;
        delete source;
        return nullptr;
    };
    return parts;
}

Prismhost::Prismhost(PrismhostParts parts) : _parts(std::move(parts))
{
    if (!_parts.nowMs)
        _parts.nowMs = [] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    if (!_parts.sleepMs)
        _parts.sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    if (!_parts.allocate)
        _parts.allocate = [](size_t bytes) { return ::operator new(bytes, std::align_val_t(16), std::nothrow); };
    if (!_parts.release)
        _parts.release = [](void* p) { ::operator delete(p, std::align_val_t(16)); };
    if (!_parts.availableMemory)
        _parts.availableMemory = [](uint64_t& bytes) { return GetAvailableMemory(bytes); };
}

Prismhost::~Prismhost()
{
    RefuseFrames();
    // A texture that decodes on the render thread would hold the joins below for seconds.
    Corvane::Image::GetMgrTextures()->StopReads(true);
    if (_translator)
        _translator->OnShutdown();
    // No notification may reach a plug-in that is gone, nor the statistics worker once it is: the
    // render thread posts a frame's statistics when the frame ends, and a client that leaves while
    // a frame is under way ends the server then.
    if (_sessionOpen.load() && RenderManager())
        RenderManager()->StopRenderer();
    if (_parts.shutdownStats)
        _parts.shutdownStats();
    CloseRenderSession();
    // The endpoint goes first: its threads (the client's requests, a playback) hand messages to
    // the RPC plug-in until they have ended.
    delete _rpc;
    _rpc = nullptr;
    if (_rpcPlugin) {
        _rpcPlugin->Destroy();
        _rpcPlugin = nullptr;
    }
    // Then what a render session built, as between sessions, and the parts that outlive sessions.
    EndRendering();
    RemoveOwnedTextureFiles();
    delete _appUI;
    _appUI = nullptr;
    delete _sdk;
    _sdk = nullptr;
    delete _config;
    _config = nullptr;
    delete _paths;
    _paths = nullptr;
    if (_headlessAsserts && GetActiveAssertHandler() == _headlessAsserts.get())
        SetActiveAssertHandler(_previousAsserts);
}

IMgrConsole* Prismhost::GetMgrConsole()
{
    return _sdk ? _sdk->GetMgrConsole() : nullptr;
}

void Prismhost::LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    if (IMgrConsole* console = GetMgrConsole()) {
        console->Error("%s", text.c_str());
    } else {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

void Prismhost::LogDebug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    if (IMgrConsole* console = GetMgrConsole())
        console->Debug("%s", text.c_str());
}

IServerRenderManager* Prismhost::RenderManager()
{
    // Made once by InitRendering, before any render thread runs.
    return _parts.renderManager ? _parts.renderManager : _renderAdapter.get();
}

bool Prismhost::DefineOptions()
{
    return DefineServerOptions(_config);
}

bool Prismhost::Init(int argc, char** argv, const char* configFileName)
{
    _argc = argc;
    _argv = argv;
    _paths = new MgrPath();
    _config = new MgrConfig();
    _sdk = new MgrCorvane();

    if (!_config->Init(_paths, "SKU_CONFIG_FILE_DIR")) {
        std::printf("failed to initialize MgrConfig\n");
        return false;
    }
    DefineOptions();
    MgrPath::DefinePathOptions(_config);
    _config->ReadConfigFile(configFileName ? configFileName : "glintview.cfg");
    if (!_config->ParseCommandLine(argc, argv))
        return false;
    if (!_paths->Init(_config)) {
        std::printf("failed to initialize MgrPath\n");
        return false;
    }
    if (!_sdk->Init(this, _parts.loader)) {
        std::printf("failed to initialize MgrCorvane\n");
        return false;
    }
    SetConsoleVerbosity();
    bool noUI = false;
    if (_config->GetBool("no_ui", &noUI) && noUI && !_headlessAsserts) {
        _headlessAsserts = std::make_unique<HeadlessAssertHandler>([this] { return GetMgrConsole(); });
        _previousAsserts = GetActiveAssertHandler();
        SetActiveAssertHandler(_headlessAsserts.get());
    }

    std::string playback;
    if (_config->GetString("session_playback", &playback) && !playback.empty()) {
        LogDebug("Session Playback\n");
        return StartPlayback(playback);
    }
    bool session = false;
    if (_config->GetBool("hexloft_session", &session) && session) {
        int port = 0;
        _config->GetInt("rpc_port", &port);
        LogDebug("Waiting for Hexloft RPC\n");
        return StartSession(port);
    }
    std::string hxm;
    if (_config->GetString("load_hxm", &hxm) && !hxm.empty())
        LogError("HXM Loader not enabled in this build!\n");
    return false;
}

int Prismhost::Run()
{
    return _appUI ? _appUI->Run() : 1;
}

void Prismhost::SetConsoleVerbosity()
{
    IMgrConsole* console = GetMgrConsole();
    if (!console)
        return;
    const char* variable = std::getenv("KVSKU_CONSOLE_VERBOSITY");
    const int level = variable && variable[0] >= '0' && variable[0] <= '5' ? variable[0] - '0' : 3;
    console->GetBuiltinConsole(1);
    console->SetVerbosity(level);
}

bool Prismhost::StartServer()
{
    if (_rpc) {
        LogDebug("server already started\n");
        return true;
    }
    _rpc = _parts.createEndpoint ? _parts.createEndpoint() : nullptr;
    if (!_rpc || !_rpc->SetServer(this)) {
        LogError("Could not init server\n");
        delete _rpc;
        _rpc = nullptr;
        return false;
    }
    _rpc->SetHeldBytesCounter(_heldEventBytes);
    return true;
}

bool Prismhost::StartSession(int port)
{
    if (!StartServer())
        return false;
    if (!_rpc->Listen(port)) {
        // Nobody can connect: say so now rather than after the wait. The session takes the
        // request port and the one above it, and either may be the one in use.
        const int request = port == 0 ? 7500 : port;
        LogError("Could not listen for the client on ports %d and %d\n", request, request + 1);
        return false;
    }
    const double start = _parts.nowMs();
    while (!_rpc->IsConnected()) {
        if (_parts.nowMs() - start > kClientWaitMs)
            break;
        _parts.sleepMs(kClientPollMs);
    }
    if (!_rpc->IsConnected()) {
        LogError("Timeout waiting for client connection\n");
        return false;
    }
    if (!CreatePlugins())
        return false;
    TalStats::PhStats* stats = _parts.statsWorker ? _parts.statsWorker() : nullptr;
    if (!stats || !stats->Init(this, _appUI->GetSettings(), _rpcPlugin->GetStartPath()))
        LogError("Could not initialize WAN IO.\n");
    return true;
}

bool Prismhost::CreatePlugins()
{
    bool noUI = false;
    _config->GetBool("no_ui", &noUI);
    _rpcPlugin = _parts.createRPCPlugin ? _parts.createRPCPlugin() : nullptr;
    _appUI = _parts.createAppUI ? _parts.createAppUI(noUI) : nullptr;
    if (!_rpcPlugin || !_rpc->SetRPCPlugin(_rpcPlugin)) {
        LogError("Could not initialize plugin\n");
        return false;
    }
    if (!_appUI || !_appUI->Init(this, _argc, _argv)) {
        LogError("Could not initialize UI plugin\n");
        return false;
    }
    _appUI->SetServerPlugin(_rpcPlugin);
    _rpc->SetDispatchMode(IPrismhostRPC::kPluginsReady);
    return true;
}

bool Prismhost::StartPlayback(const std::string& path)
{
    IPlaybackSource* source = _parts.openPlayback ? _parts.openPlayback(path) : nullptr;
    if (!source) {
        LogError("Could not open event file %s\n", path.c_str());
        return false;
    }
    if (!StartServer()) {
        delete source;
        return false;
    }
    _rpc->SetHello(source->GetHello());
    if (!CreatePlugins()) {
        delete source;
        return false;
    }
    return _rpc->StartPlayback(source);
}

void Prismhost::ReadRenderSessionParams()
{
    _config->GetInt("render_width", &_session.width);
    _config->GetInt("render_height", &_session.height);
    _config->GetInt("max_passes", &_session.maxPasses);
    _config->GetInt("fractional_passes", &_session.fractionalPasses);
    _config->GetFloat("denoise_threshold", &_session.denoiseThreshold);
    _config->GetString("tone_operator", &_session.toneOperator);
}

void Prismhost::EndRendering()
{
    // The render thread stops first: no notification or pre-pass may reach a part that goes. A
    // texture it decodes gives up rather than hold the stop (the world it was for goes too).
    Corvane::Image::IMgrTextures* textures = Corvane::Image::GetMgrTextures();
    textures->StopReads(true);
    if (_sessionOpen.load())
        StopRenderer();
    CloseRenderSession();
    if (_appUI && _translator)
        _appUI->SetTranslatorPlugin(nullptr);
    // The translator ends its session (the renderer shut down, its world and tone maps gone)
    // while the event manager and the SDK it used are still there.
    delete _translator;
    _translator = nullptr;
    delete _events;
    _events = nullptr;
    _eventHandlers.clear();
    _renderAdapter.reset();
    if (_sdk)
        _sdk->Shutdown();
    _sessionOpen = false;
    _frameInProgress = false;
    _renderState = kStopped;
    _renderThread = std::thread::id();
    textures->StopReads(false);
}

bool Prismhost::InitRendering()
{
    // A later session starts from nothing, like the first: what the last one built goes, in the
    // reverse order of building.
    EndRendering();
    const bool started = _parts.startRendering ? _parts.startRendering() : _sdk && _sdk->StartRendering();
    if (!started)
        return false;
    if (!_renderAdapter && _sdk && _sdk->GetMgrRender())
        _renderAdapter = std::make_unique<MgrRenderAdapter>(_sdk->GetMgrRender());
    _events = _parts.createEvents ? _parts.createEvents() : nullptr;
    if (!_events || !_events->Init(this)) {
        LogError("Could not init MgrEvents\n");
        return false;
    }
    _events->SetHeldBytesCounter(_heldEventBytes);
    _translator = _parts.createTranslator ? _parts.createTranslator() : nullptr;
    if (!_translator) {
        LogError("Could not create Hexloft Translator plugin\n");
        return false;
    }
    ReadRenderSessionParams();
    if (!_translator->Init(this, _argc, _argv)) {
        LogError("Could not initialize translator plugin\n");
        return false;
    }
    if (_appUI && !_appUI->SetTranslatorPlugin(_translator)) {
        LogError("AppUI plugin did not accept translator plugin\n");
        return false;
    }
    return true;
}

bool Prismhost::RegisterEventHandlers(IPrismhostTranslatorPlugin* translator)
{
    if (!_eventHandlers.empty())
        return true;
    return ::RegisterEventHandlers(_events, this, translator, _eventHandlers);
}

bool Prismhost::BeginRenderSession(const RenderSessionParams& params)
{
    _session = params;
    // Whatever the size came from (the host, the stored window size, a played-back session), it
    // keeps to the limits; and a session the memory cannot hold is refused before it allocates.
    RenderSize::Clamp(_session.width, _session.height, "Render size", GetMgrConsole());
    uint64_t available = 0;
    const uint64_t needed = RenderSize::SessionBytes(_session.width, _session.height);
    if (_parts.availableMemory(available) && needed > available) {
        LogError("Render session %dx%d needs about %s of memory, %s are available: it is not begun\n", _session.width,
                 _session.height, RenderSize::Readable(needed).c_str(), RenderSize::Readable(available).c_str());
        return false;
    }
    if (!_translator || !_translator->BeginRenderSession(_session)) {
        LogError("Translator could not begin render session\n");
        return false;
    }
    if (!_appUI || !_appUI->BeginRenderSession(_session)) {
        LogError("AppUI could not begin render session\n");
        return false;
    }
    return true;
}

bool Prismhost::OpenRenderSession(int width, int height, Render::IToneMap* toneMap)
{
    IServerRenderManager* render = RenderManager();
    if (!render || !render->OpenRenderSession(width, height, toneMap)) {
        LogError("Error: %s:%d\n", "Prismhost.cpp", __LINE__);
        return false;
    }
    _sessionOpen = true;
    {
        std::lock_guard<std::mutex> gate(_frameGateLock);
        _framesRefused = false;
    }
    if (!_callback) {
        _callback = new RendererCallback(this);
        render->RegisterNotifyCallback(_callback);
    }
    return true;
}

void Prismhost::CloseRenderSession()
{
    IServerRenderManager* render = RenderManager();
    if (!render)
        return;
    RefuseFrames();
    if (_sessionOpen.load() && _renderState.load() != kStopped)
        render->StopRenderer();
    if (_callback) {
        render->UnRegisterNotifyCallback(_callback);
        delete _callback;
        _callback = nullptr;
        // Once per session: what a watcher of the log reads to know that the picture has stopped.
        if (IMgrConsole* console = GetMgrConsole())
            console->Info("Render session closed\n");
    }
}

namespace {

// The calls of RenderFrame under way on this thread, which a close on the same thread does not
// wait for.
thread_local int t_frameStartsHere = 0;

}

bool Prismhost::EnterFrameStart()
{
    std::lock_guard<std::mutex> gate(_frameGateLock);
    if (_framesRefused)
        return false;
    ++_frameStarts;
    ++t_frameStartsHere;
    return true;
}

void Prismhost::LeaveFrameStart()
{
    std::lock_guard<std::mutex> gate(_frameGateLock);
    --_frameStarts;
    --t_frameStartsHere;
    _frameGateIdle.notify_all();
}

void Prismhost::RefuseFrames()
{
    std::unique_lock<std::mutex> gate(_frameGateLock);
    _framesRefused = true;
    _frameGateIdle.wait(gate, [this] { return _frameStarts <= t_frameStartsHere; });
}

void Prismhost::RenderFrame(bool startPaused)
{
    IServerRenderManager* render = RenderManager();
    if (!render)
        return;
    if (!EnterFrameStart()) {
        LogDebug("No frame started: the render session is closed\n");
        return;
    }
    struct Leave
    {
        Prismhost* server;
        ~Leave() { server->LeaveFrameStart(); }
    } leave{this};
    bool paused = false;
    int before = kStopped;
    {
        std::lock_guard<std::mutex> guard(_controlLock);
        _pauseRequested = startPaused;
        paused = startPaused || _renderHold.load();
        // The state is the frame's before the frame starts: its render thread may apply a queued
        // resume (the sync's end posts one) before RenderFrame returns, and a resume that found
        // the renderer stopped would be lost, the frame left paused for good. The frame starts
        // paused when asked to: no second pause follows it, which would undo such a resume.
        before = _renderState.exchange(paused ? kPaused : kRunning);
    }
    const bool wasInProgress = _frameInProgress.exchange(true);
    if (render->RenderFrame(paused))
        return;
    std::lock_guard<std::mutex> guard(_controlLock);
    _renderState = before;
    _frameInProgress = wasInProgress;
}

void Prismhost::RequireRestart()
{
    {
        // A restart would wake a renderer that is about to stop; with the session closed there is
        // none to wake.
        std::lock_guard<std::mutex> gate(_frameGateLock);
        if (_framesRefused)
            return;
    }
    if (IServerRenderManager* render = RenderManager())
        render->RequireRestart(true);
}

void Prismhost::StopRenderer()
{
    if (IServerRenderManager* render = RenderManager())
        render->StopRenderer();
    _renderState = kStopped;
}

void Prismhost::PauseRenderer()
{
    bool pause = false;
    {
        std::lock_guard<std::mutex> guard(_controlLock);
        _pauseRequested = true;
        if (_renderState.load() == kRunning) {
            _renderState = kPaused;
            pause = true;
        }
    }
    if (pause)
        if (IServerRenderManager* render = RenderManager())
            render->PauseRenderer();
}

void Prismhost::ResumeRenderer()
{
    bool resume = false;
    {
        std::lock_guard<std::mutex> guard(_controlLock);
        _pauseRequested = false;
        if (_renderState.load() == kPaused && !_renderHold.load()) {
            _renderState = kRunning;
            resume = true;
        }
    }
    if (resume)
        if (IServerRenderManager* render = RenderManager())
            render->ResumeRenderer();
}

void Prismhost::SetRenderHold(bool hold)
{
    bool pause = false;
    bool resume = false;
    {
        std::lock_guard<std::mutex> guard(_controlLock);
        _renderHold = hold;
        if (hold && _renderState.load() == kRunning) {
            _renderState = kPaused;
            pause = true;
        } else if (!hold && _renderState.load() == kPaused && !_pauseRequested.load()) {
            _renderState = kRunning;
            resume = true;
        }
    }
    IServerRenderManager* render = RenderManager();
    if (render && pause)
        render->PauseRenderer();
    if (render && resume)
        render->ResumeRenderer();
}

Render::IDisplayDataServer* Prismhost::GetImage()
{
    IServerRenderManager* render = RenderManager();
    Render::IFrameBuffer* frameBuffer = render ? render->GetFrameBuffer() : nullptr;
    return frameBuffer ? frameBuffer->GetDisplayDataServer() : nullptr;
}

const RenderProgress* Prismhost::GetProgress() const
{
    return _callback ? _callback->GetProgress() : nullptr;
}

void Prismhost::OwnTextureFile(const std::string& folder, const std::string& path)
{
    std::lock_guard<std::mutex> hold(_ownedTexturesLock);
    _ownedTextures.emplace(folder, path);
    if (_ownedTextures.size() < _ownedTexturesPruneAt)
        return;
    for (auto it = _ownedTextures.begin(); it != _ownedTextures.end();) {
        struct stat info{};
        if (::lstat(it->second.c_str(), &info) != 0 && errno == ENOENT)
            it = _ownedTextures.erase(it);
        else
            ++it;
    }
    _ownedTexturesPruneAt = std::max<size_t>(1024, 2 * _ownedTextures.size());
}

void Prismhost::RemoveOwnedTextureFiles()
{
    std::lock_guard<std::mutex> hold(_ownedTexturesLock);
    // Only what the parser's rule still finds in the folder: a plain file under the path it
    // resolved, never a link or a folder put there since.
    for (const auto& [folder, path] : _ownedTextures)
        if (TextureFolder::IsResolved(folder, path))
            ::unlink(path.c_str());
    _ownedTextures.clear();
}

void Prismhost::OnClientDisconnected()
{
    if (_appUI)
        _appUI->QueueClose();
}

bool Prismhost::OpenLogFile(const std::string& fileName, const std::string& folder, const std::string& title)
{
    if (_logOpened.exchange(true))
        return false;
    IMgrConsole* console = GetMgrConsole();
    IConsole* fileConsole = console ? console->GetBuiltinConsole(3) : nullptr;
    InterfaceBase* base = fileConsole ? fileConsole->GetInterface(1) : nullptr;
    if (!base || base->GetInterfaceType() != 1)
        return false;
    auto* file = static_cast<IFileConsoleInterface*>(base);
    file->SetFilename(fileName);
    file->SetDirectory(folder);
    file->SetTitle(title);
    file->SetHtml(fileName.find(".html") != std::string::npos ? 1 : 0);
    return true;
}

int Prismhost::SaveImage(const std::string& path, int format, bool alpha)
{
    if (_translator)
        _translator->BeforeSaveImage(path, format, alpha);
    const int status = SaveImageToFile(path, format, alpha);
    if (_translator)
        _translator->OnImageSaved();
    if (_appUI)
        _appUI->ImageSaved(status, path);
    return status;
}

bool Prismhost::ComposeTransparentImage(Color4fSSE* out)
{
    IServerRenderManager* render = RenderManager();
    Render::IFrameBuffer* frameBuffer = render ? render->GetFrameBuffer() : nullptr;
    if (!frameBuffer)
        return false;
    const int colourIndex = frameBuffer->GetAttachmentIndex("o_color");
    const int backgroundIndex = frameBuffer->GetAttachmentIndex("o_background");
    IBKFrameBufferAttachment* colour = colourIndex >= 0 ? frameBuffer->GetAttachment(colourIndex) : nullptr;
    IBKFrameBufferAttachment* background = backgroundIndex >= 0 ? frameBuffer->GetAttachment(backgroundIndex) : nullptr;
    const auto* c = colour ? reinterpret_cast<const Color4fSSE*>(colour->GetClientBuffer()) : nullptr;
    const auto* b = background ? reinterpret_cast<const Color4fSSE*>(background->GetClientBuffer()) : nullptr;
    if (!c || !b)
        return false;
    const size_t count = static_cast<size_t>(frameBuffer->GetWidth()) * static_cast<size_t>(frameBuffer->GetHeight());
    for (size_t i = 0; i < count; ++i) {
        const Color4fSSE& C = c[i];
        const Color4fSSE& B = b[i];
        // Nothing was sampled here: nothing to show.
        if (C.a == 0.0f) {
            out[i] = Color4fSSE(0.0f, 0.0f, 0.0f, 0.0f);
            continue;
        }
        // The share of the samples that saw the background.
        const float k = std::clamp(B.a / C.a, 0.0f, 1.0f);
        Color4fSSE o((C.r - B.r) / C.a, (C.g - B.g) / C.a, (C.b - B.b) / C.a, 0.0f);
        const float a = 1.0f - k;
        if (a <= 0.0f) {
            o.a = 0.0f;
        } else if (a >= 1.0f) {
            o.a = 1.0f;
        } else {
            o.r /= a;
            o.g /= a;
            o.b /= a;
            o.a = a;
        }
        out[i] = o;
    }
    // As the opaque read: after a fractional pass each block takes its corner, the only pixel of
    // it that belongs to the frame under way.
    int pass = 0, value = 0;
    frameBuffer->GetPassInfo(pass, value);
    if (const int d = Render::GetPassStride(pass); d > 1)
        Render::FillBlocks(reinterpret_cast<unsigned char*>(out), frameBuffer->GetWidth(), frameBuffer->GetHeight(), d,
                           sizeof(Color4fSSE));
    return true;
}

int Prismhost::SaveImageToFile(const std::string& path, int format, bool alpha)
{
    IMgrConsole* console = GetMgrConsole();
    // The block ends with the save's outcome.
    struct Block
    {
        IMgrConsole* console;
        bool open = true;
        void EndWith(IConsole::VerbosityLevel level, const char* text)
        {
            if (console && open)
                console->BlockEnd(level, "%s", text);
            open = false;
        }
        ~Block() { EndWith(IConsole::Info, ""); }
    } block{console};
    if (console)
        console->BlockBegin(IConsole::Info, "Saving image to '%s'", path.c_str());
    auto fail = [&](int status, const char* message) {
        block.EndWith(IConsole::Error, message);
        return status;
    };
    IServerRenderManager* render = RenderManager();
    Render::IFrameBuffer* frameBuffer = render ? render->GetFrameBuffer() : nullptr;
    if (!frameBuffer)
        return fail(Image::kStatus_InvalidParams, "no render session");
    // A pass writes the frame buffer under the render lock, and a resize changes it there: off the
    // render thread the save waits for it, so that no picture is read half written, and takes the
    // picture's size under it, so that the read fills exactly the room made for it. The render
    // thread itself saves between passes, where it holds no render lock.
    const bool onRenderThread = std::this_thread::get_id() == _renderThread.load();
    // The wait is for the pass in progress, which always ends (a stop waits for it too).
    if (!onRenderThread && !render->AcquireRenderLock(kWaitWithoutLimit))
        return fail(Image::kStatus_FailedRead, "error saving image: no render session");
    struct RenderLockHold
    {
        IServerRenderManager* render;
        bool held;
        void Release()
        {
            if (held)
                render->ReleaseRenderLock();
            held = false;
        }
        ~RenderLockHold() { Release(); }
    } hold{render, !onRenderThread};
    // A pass that a restart stopped part way leaves the frame buffer in part cleared and in part
    // rendered, a picture the window never showed: the save gives the lock back and waits for the
    // next pass to finish (a restarted frame's first passes are short), for a while.
    constexpr int kUnfinishedPassWaitMs = 2000;
    constexpr int kUnfinishedPassStepMs = 10;
    for (int waited = 0; !onRenderThread && !frameBuffer->HoldsFinishedPass() && waited < kUnfinishedPassWaitMs;
         waited += kUnfinishedPassStepMs) {
        hold.Release();
        _parts.sleepMs(kUnfinishedPassStepMs);
        render = RenderManager();
        if (!render || !render->AcquireRenderLock(kWaitWithoutLimit))
            return fail(Image::kStatus_FailedRead, "error saving image: no render session");
        hold.render = render;
        hold.held = true;
        frameBuffer = render->GetFrameBuffer();
        if (!frameBuffer)
            return fail(Image::kStatus_InvalidParams, "no render session");
    }
    if (!frameBuffer->HoldsFinishedPass()) {
        if (console)
            console->Error("No pass has finished since the render restarted: the picture is not saved\n");
        return fail(Image::kStatus_FailedRead, "error saving image");
    }
    const int width = frameBuffer->GetWidth();
    const int height = frameBuffer->GetHeight();
    if (width <= 0 || height <= 0)
        return fail(Image::kStatus_InvalidParams, "no picture");
    if (format == Image::kFormat_JPEG)
        alpha = false;
    const RenderProgress* progress = GetProgress();
    if (console) {
        console->Verbose("W:%d H:%d alpha: %s\n", width, height, alpha ? "on" : "off");
        console->Verbose("Passes: %d  Render Time: %d seconds\n", progress ? progress->pass : 0,
                         progress ? static_cast<int>(progress->totalMs / 1000.0) : 0);
    }

    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t bytes = count * sizeof(Color4fSSE);
    struct Buffers
    {
        PrismhostParts& parts;
        void* a = nullptr;
        void* b = nullptr;
        ~Buffers()
        {
            if (a)
                parts.release(a);
            if (b)
                parts.release(b);
        }
    } buffers{_parts};
    // Only the read-back buffer is made under the render lock (its size is the picture's there);
    // the output buffer waits until the lock is given back, so the passes wait no longer than the
    // read and its tone map.
    auto* readBack = static_cast<Color4fSSE*>(buffers.a = _parts.allocate(bytes));
    if (!readBack)
        return fail(Image::kStatus_OutOfMemory, "Insufficient memory");
    std::memset(static_cast<void*>(readBack), 0, bytes);

    bool read = false;
    if (alpha)
        read = ComposeTransparentImage(readBack);
    else
        read = frameBuffer->ReadPixels(0, readBack, nullptr);
    // The tone map maps the grid of the pass it last heard of (after a fractional pass, the blocks'
    // corners alone), and the render thread tells it of each pass under the render lock, with the
    // pass recorded in the frame buffer. So the picture is mapped under the lock, where the two
    // agree: mapped after it, a restarted frame's first fractional pass coming between would leave
    // all but its corners unmapped. The blocks are filled again after the map, each from its
    // mapped corner.
    if (read && _translator)
        if (Render::IToneMap* toneMap = _translator->GetToneMap()) {
            // Where nothing maps the passes as they come, the picture is the one a window would show
            // after them: the exposure adapted over every pass since the last picture, not one step
            // per picture saved.
            if (_appUI && !_appUI->MapsEveryPass())
                if (auto* adapting = dynamic_cast<Render::IToneMapAdaptation*>(toneMap))
                    adapting->AdaptOverPassesAtNextMap();
            toneMap->MapColors(readBack, readBack);
            int pass = 0, value = 0;
            frameBuffer->GetPassInfo(pass, value);
            if (const int d = Render::GetPassStride(pass); d > 1)
                Render::FillBlocks(reinterpret_cast<unsigned char*>(readBack), width, height, d, sizeof(Color4fSSE));
        }
    hold.Release();
    if (!read) {
        if (console)
            console->Error(alpha ? "The picture has no colour or background attachment (\"o_color\", \"o_background\") "
                                   "to make it transparent\n"
                                 : "The picture's frame buffer could not be read\n");
        return fail(Image::kStatus_FailedRead, "error saving image");
    }
    auto* output = static_cast<float*>(buffers.b = _parts.allocate(bytes));
    if (!output)
        return fail(Image::kStatus_OutOfMemory, "Insufficient memory");
    std::memset(output, 0, bytes);

    const bool encode = format == Image::kFormat_PNG || format == Image::kFormat_JPEG;
    for (size_t i = 0; i < count; ++i) {
        const Color4fSSE& p = readBack[i];
        float* o = output + i * 4;
        if (encode) {
            if (alpha && format == Image::kFormat_PNG && p.a <= kTransparentAlpha) {
                o[0] = o[1] = o[2] = o[3] = 0.0f;
                continue;
            }
            o[0] = SrgbEncode(p.r);
            o[1] = SrgbEncode(p.g);
            o[2] = SrgbEncode(p.b);
            o[3] = p.a;
        } else {
            o[0] = p.r;
            o[1] = p.g;
            o[2] = p.b;
            o[3] = p.a;
        }
    }

    std::string product = "Unknown";
    std::string version = "1.0.0";
    if (_rpcPlugin) {
        product = _rpcPlugin->GetProductName() ? _rpcPlugin->GetProductName() : "";
        version = _rpcPlugin->GetClientVersion() ? _rpcPlugin->GetClientVersion() : "";
    }
    Image::Writer writer;
    writer.AddMetadata("Comment", product + " " + version);
    const int status = writer.Write(path, format, format == Image::kFormat_OpenEXR ? 1u : 0u,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height), alpha, output);
    if (status != Image::kStatus_OK) {
        if (console && !writer.GetError().empty())
            console->Error("%s\n", writer.GetError().c_str());
        return fail(status, "error saving image");
    }
    block.EndWith(IConsole::Info, "save successful");
    return status;
}

// The renderer callback.

void Prismhost::RendererCallback::Notify(int code)
{
    if (IPrismhostRPC* rpc = _server->_rpc)
        if (IPrismhostRPCPlugin* plugin = rpc->GetRPCPlugin())
            plugin->OnRenderNotify(code, &_progress);
    if (IPrismhostTranslatorPlugin* translator = _server->_translator)
        translator->OnRenderNotify(code, &_progress);
    if (IPrismhostAppUIPlugin* appUI = _server->_appUI)
        appUI->RendererNotify(code, &_progress);
}

void Prismhost::RendererCallback::PreRenderFrame()
{
    _server->_renderThread = std::this_thread::get_id();
    _progress = RenderProgress{};
    _progress.flag = 1;
    _server->_frameInProgress = true;
    Notify(RenderProgress::kPreRenderFrame);
}

void Prismhost::RendererCallback::PostRenderFrame()
{
    _server->_frameInProgress = false;
    Notify(RenderProgress::kPostRenderFrame);
    // With the quiet period on, a change posted while a frame runs waits for the next pass's
    // pre-pass; one posted during the frame's last pass would wait for the next message. The
    // renderer starts the next frame for it, as for a restart asked during the last pass. The
    // flag is cleared before the look: a change posted after it finds the renderer idle and is
    // applied at once. A frame ended by a stop stays ended (the restart wakes no idle renderer).
    if (_server->_events && _server->_events->HasQueuedImageChange())
        if (IServerRenderManager* render = _server->RenderManager())
            render->RequireRestart(false);
}

void Prismhost::RendererCallback::PreRenderPass(bool isInitialPass, int passNum)
{
    _server->_renderThread = std::this_thread::get_id();
    _progress.flag = isInitialPass ? 1 : 0;
    _progress.pass = passNum;
    _progress.subRender = -1;
    Notify(RenderProgress::kPreRenderPass);
}

void Prismhost::RendererCallback::PostRenderPass(int passNum, double renderMs, double totalMs)
{
    _progress.pass = passNum;
    _progress.renderMs = renderMs;
    _progress.totalMs = totalMs;
    _progress.subRender = -1;
    Notify(RenderProgress::kPostRenderPass);
}

bool Prismhost::RendererCallback::PreSubRender(int index)
{
    _progress.subRender = index;
    Notify(RenderProgress::kPreSubRender);
    return true;
}

void Prismhost::RendererCallback::PostSubRender(int index, double renderMs, double totalMs)
{
    _progress.subRender = index;
    _progress.renderMs = renderMs;
    _progress.totalMs = totalMs;
    Notify(RenderProgress::kPostSubRender);
}
