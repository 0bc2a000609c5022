/*
 * Runs a render session from library loading to teardown and reacts to the renderer's
 * notifications in between. Init must succeed before BeginRenderSession, and EndRenderSession
 * drops the server and the statistics, so another session needs Init again. The user's changes are
 * posted as events, and the queue is processed just before a pass. Auto-focus measures after a
 * sub-render and leaves a flag that the next pre-pass step turns into a restart. Statistics are
 * sent at frame end, sync end, save, resize and shutdown.
 */
#include "server/engine/translator/HLTranslator.h"

#include "server/engine/host/HLWorldHost.h"

#include "core/IMgrConsole.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/ToneMapCascaded.h"
#include "server/engine/IMgrEvents.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostAppUIPlugin.h"
#include "server/engine/IPrismhostRPC.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/RenderSize.h"
#include "server/engine/MgrPath.h"
#include "server/engine/events/Events.h"
#include "server/engine/MgrToneMapPresets.h"
#include "server/engine/RenderProgress.h"
#include "server/engine/translator/HLAutoFocus.h"
#include "server/engine/translator/HLHostWorldAdapter.h"
#include "server/engine/translator/HLTranslatorSdk.h"
#include "server/engine/translator/IHLTranslatorSdk.h"
#include "server/engine/world/HLWorld.h"
#include "server/shared/Packet.h"
#include "server/shared/TalEvents.h"
#include "server/stats/PhStats.h"
#include "server/stats/SceneChangeStats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using Corvane::Render::IToneMap;

namespace {

constexpr int kAutoFocusSubRender = 0;

// An empty folder stays empty, so a name appended to it gives "Materials/" and not "/Materials/",
// which would point at the root.
std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

}

// The chain's initialiser reads _parts, so _parts has to be declared before _chain in the class:
// members are initialised in declaration order. The reporters capture this, which ties the chain
// to this object at its present address.
HLTranslator::HLTranslator(Parts parts)
    : _parts(std::move(parts)),
      _chain(_parts.presets ? _parts.presets : MgrToneMapPresets::Instance(),
             [this](const std::string& text) { Error(text); }, [this](const std::string& text) { Warning(text); })
{
}

HLTranslator::~HLTranslator()
{
    EndRenderSession();
}

void HLTranslator::Error(const std::string& text)
{
    if (_parts.error) {
        _parts.error(text);
    } else if (Corvane::IMgrConsole* console = Corvane::GetMgrConsole()) {
        // Passed as an argument and not as the format, since a preset name or a path in the text
        // may contain a percent sign.
        console->Error("%s", text.c_str());
    }
}

void HLTranslator::Warning(const std::string& text)
{
    if (_parts.warning) {
        _parts.warning(text);
    } else if (Corvane::IMgrConsole* console = Corvane::GetMgrConsole()) {
        console->Warning("%s", text.c_str());
    }
}

void HLTranslator::ErrorLine(int line)
{
    Error("Error: HLTranslator:" + std::to_string(line) + "\n");
}

bool HLTranslator::Init(IPrismhost* server, int, char**)
{
    _server = server;
    _events = server ? server->GetMgrEvents() : nullptr;
    // An SDK supplied in the parts is used as it is; otherwise one is made here over the supplied
    // world host or an own one. With neither an SDK nor a server the pointer stays null and
    // LoadHostLibraries fails. A later Init finds the pointer set and keeps it.
    if (!_parts.sdk && server) {
        if (!_parts.worldHost) {
            _ownedWorldHost = std::make_unique<HLWorldHost>(server->GetMgrCorvane());
            _parts.worldHost = _ownedWorldHost.get();
        }
        _ownedSdk = std::make_unique<HLTranslatorSdk>(server->GetMgrCorvane(), _parts.worldHost);
        _parts.sdk = _ownedSdk.get();
    }
    // Made at each Init because EndRenderSession destroys it.
    _stats = std::make_unique<TalStats::SceneChangeStats>();
    _stats->Init(server ? server->GetMgrConsole() : nullptr, _parts.statsWorker);
    if (!LoadHostLibraries())
        return false;
    // Lets the end of a frame send statistics again after an earlier OnShutdown.
    _shuttingDown = false;
    return true;
}

bool HLTranslator::LoadHostLibraries()
{
    IHLTranslatorSdk* sdk = _parts.sdk;
    if (!sdk) {
        ErrorLine(__LINE__);
        return false;
    }
    // The development tree's folders beside the executable exist only on the build machines of
    // another platform; the install keeps every library under the SDK's folders.
    MgrPath* paths = _server ? _server->GetMgrPath() : nullptr;
    // The search folders must be added before the loads below, which give bare file names. Without
    // a path manager the loads still run, with no folders added here.
    if (paths) {
        sdk->AddAssetSearchPath(IHLTranslatorSdk::kEffectLibraries, WithSlash(paths->GetEffectsFolder()) + "Hexloft/");
        sdk->AddAssetSearchPath(IHLTranslatorSdk::kMaterialLibraries,
                                WithSlash(paths->GetResourcesFolder()) + "Materials/");
    }
    std::string results;
    for (const char* library : {"Hexloft_Surfaces.kfx", "Hexloft_Textures.kfx", "Hexloft_Environs.kfx"}) {
        if (!sdk->AddEffectLibrary(library, results)) {
            Error(results.empty() ? std::string() : results + "\n");
            Error("Could not load Hexloft Effects\n");
            return false;
        }
    }
    // The found flag separates two failures: false means that the file was not located, true that
    // it was located at path but could not be read as a library.
    bool found = false;
    std::string path;
    if (!sdk->LoadMaterialLibrary("HexloftMaterialLib.bin", found, path)) {
        if (!found) {
            Error("Could not load material library asset\n");
        } else {
            Error("Couldn't parse materials library " + path + "\n");
            Error("Library file parse failed\n");
        }
        return false;
    }
    return true;
}

// The steps build on one another: the server is opened with the finished chain, the settings need
// the pixel filter, and the adapter needs the world. A failing step returns false at once and
// leaves what exists so far for EndRenderSession to take down.
bool HLTranslator::BeginRenderSession(const RenderSessionParams& params)
{
    if (_stats)
        _stats->Reset();
    _renderStats.SetSize(params.width, params.height);
    _renderStats.Clear();
    // A supplied reader replaces the environment lookup altogether. A null result keeps the
    // session's own threshold, while text overrides it: with 0.5 in the parameters and "0" here,
    // the chain is built without a denoiser.
    const char* threshold = _parts.denoiseThreshold ? _parts.denoiseThreshold() : std::getenv("KVSKU_DENOISE_THRESHOLD");
    if (!_chain.Build(params.width, params.height, params.denoiseThreshold, threshold, params.toneOperator))
        return false;
    if (!_chain.BuildPixelFilter())
        return false;
    if (!_server || !_server->OpenRenderSession(params.width, params.height, _chain.GetChain()))
        return false;
    // Set before the remaining steps, which can still fail, so that EndRenderSession shuts the
    // renderer down after such a failure too.
    _sessionOpen = true;
    IHLTranslatorSdk* sdk = _parts.sdk;
    std::string error;
    if (!sdk || !sdk->SetUpAutoFocus(error)) {
        Error(error.empty() ? "Failed to access AutoFocus frame shader\n" : error + "\n");
        return false;
    }
    _world = std::make_unique<HLWorld>();
    // The world's new camera has its own focus: the distance the last session's camera got says
    // nothing about it, and the same distance measured again must still reach it.
    _focusDistance = 0.0f;
    if (!_world->Init(sdk->GetWorldHost(), _stats.get())) {
        std::printf("Could not Init World.\n");
        std::fflush(stdout);
        return false;
    }
    _worldAdapter = std::make_unique<HLHostWorldAdapter>(_world.get());
    sdk->AddFrameBufferAttachments();
    sdk->ApplyRenderSettings(params, _chain.GetPixelFilter());
    if (!_server->RegisterEventHandlers(this))
        return false;
    // The session starts inside a sync, with the timer running and the scene counts cleared, until
    // OnSyncEnd closes it.
    OnSyncBegin();
    return true;
}

// Also called by the destructor, so it may follow a start that failed halfway or an earlier call.
// The _sessionOpen flag keeps the renderer from being shut down when it was not opened or twice
// for one session.
void HLTranslator::EndRenderSession()
{
    // The renderer goes first, because it was set up with the chain and the pixel filter that
    // _chain.Destroy deletes below.
    if (_sessionOpen && _parts.sdk)
        _parts.sdk->ShutdownRenderer();
    _sessionOpen = false;
    if (_parts.sdk)
        _parts.sdk->DestroyAutoFocus();
    // Users go before what they use: the adapter holds a plain pointer to the world, and the world
    // was given the statistics' pointer in its Init.
    _worldAdapter.reset();
    _world.reset();
    _stats.reset();
    _chain.Destroy();
    _server = nullptr;
    _events = nullptr;
}

// Null until BeginRenderSession has made the world. The pointer is valid only until
// EndRenderSession.
IHostWorld* HLTranslator::GetWorld()
{
    return _worldAdapter.get();
}

// Gives the whole chain, not just the preset's tone map, so a caller maps through the denoiser and
// the variance tester as well.
IToneMap* HLTranslator::GetToneMap()
{
    return _chain.GetChain();
}

// Within a frame, the pre-frame step clears the counts, each pre-pass step applies waiting
// changes, and each post-pass step adds its time. The progress pointer may be null, and the cases
// that read it check first.
void HLTranslator::OnRenderNotify(int code, const RenderProgress* progress)
{
    switch (code) {
    case RenderProgress::kPreRenderFrame:
        _renderStats.Clear();
        break;
    case RenderProgress::kPostRenderFrame:
        // Through the chain, under its lock: a save may be mapping the picture through it.
        if (IToneMap* spike = _chain.Find("ToneMapSpike"))
            _chain.GetChain()->ShutdownMember(spike);
        // OnShutdown has sent the final record itself, so a frame that ends afterwards is not
        // reported again.
        if (!_shuttingDown)
            SendRenderStatistics(_renderStats.Get(), "post_render_frame");
        break;
    case RenderProgress::kPreRenderPass: {
        bool applied = false;
        bool restart = false;
        if (_events)
            _events->ProcessEvents(applied, restart);
        if (applied && _world)
            _world->UpdateNonOccluders();
        // The changes are in the scene, and the host's messages have paused for the quiet period
        // that gathers geometry: the receive buffer kept for the next large message would
        // otherwise hold the largest mesh the server was ever sent for the rest of its life.
        if (applied)
            Corvane::RemoteAPI::Packet::ReleaseSpareBuffer();
        // One restart covers both the events and a new auto-focus distance.
        const bool focusRestart = _restartNeeded.exchange(false);
        if ((restart || focusRestart) && _parts.sdk)
            _parts.sdk->RequireRestart();
        int width = 0;
        int height = 0;
        // The flag marks an initial pass, as CountPass takes it below. The denoiser is set up
        // again then, with the frame buffer's size read after the events, since one of them may
        // have resized it.
        if (progress && progress->flag)
            if (IToneMap* spike = _chain.Find("ToneMapSpike"))
                if (_parts.sdk && _parts.sdk->GetFrameBufferSize(width, height))
                    _chain.GetChain()->InitMemberSession(spike, width, height);
        break;
    }
    case RenderProgress::kPostRenderPass:
        if (progress) {
            // In the log, pass 0 appears as "Pass 1" and pass -2 as "Fractional pass 2". A pass
            // with a subRender of 0 or more gets no line.
            _renderStats.CountPass(progress->flag != 0, progress->pass, progress->totalMs);
            // One line per finished pass: what a host script (or a person) watching the log reads
            // to know how far the picture has come.
            if (progress->subRender < 0)
                if (Corvane::IMgrConsole* console = Corvane::GetMgrConsole())
                    // Full passes count from 0 and fractional ones are negative; people count from 1.
                    console->Info(progress->pass >= 0 ? "Pass %d: %.2f ms\n" : "Fractional pass %d: %.2f ms\n",
                                  progress->pass >= 0 ? progress->pass + 1 : -progress->pass, progress->totalMs);
        }
        break;
    case RenderProgress::kPostSubRender:
        MeasureAutoFocus();
        break;
    default:
        break;
    }
}

// Reads the depths of the auto-focus sub-render, measures the distance at the stored focus point
// and gives it to the world. It does not restart the picture itself but leaves _restartNeeded for
// the next pre-pass step.
void HLTranslator::MeasureAutoFocus()
{
    if (!_parts.sdk)
        return;
    std::vector<float> depths;
    int width = 0;
    int height = 0;
    // MeasureFocusDistance gets a bare pointer and the size, so a short buffer is refused here: 64
    // by 64 needs 4096 depths. The product is taken in size_t so that large sizes do not overflow
    // an int.
    if (!_parts.sdk->ReadAutoFocusDepth(depths, width, height) ||
        depths.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return;
    const float distance = MeasureFocusDistance(depths.data(), width, height, _focusX, _focusY);
    // Without this stop each measurement would ask for a restart, even with the focus unchanged.
    if (distance == _focusDistance)
        return;
    if (_world)
        _world->SetFocusDistance(distance);
    _focusDistance = distance;
    // Raised only after the world has the new distance, so the restart it causes renders with that
    // distance.
    _restartNeeded = true;
}

// Stores the point for the next measurement, each coordinate clamped to [0, 1]: 1.2 becomes 1 and
// -0.1 becomes 0.
bool HLTranslator::ApplyFocusPoint(float x, float y, bool)
{
    const auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    _focusX = clamp01(x);
    _focusY = clamp01(y);
    // The window places its reticles before the session exists; the point is kept for the
    // session's first auto-focus, and there is no sub-render to mark yet.
    if (!_sessionOpen)
        return true;
    // Marking the sub-render makes it due again, and the notification at its end leads to
    // MeasureAutoFocus, which reads the new point.
    if (IHLWorldHost* host = _parts.sdk ? _parts.sdk->GetWorldHost() : nullptr)
        host->SetSubRenderDirty(kAutoFocusSubRender);
    return true;
}

bool HLTranslator::ApplyExposureRegion(float x, float y)
{
    if (!_chain.SetExposureRegion(x, y))
        return false;
    IPrismhostAppUIPlugin* appUI = _server ? _server->GetAppUIPlugin() : nullptr;
    if (!appUI)
        return true;
    // The exposure window edits these values too: left showing the old ones, its next nudge wrote
    // them back and undid the move.
    appUI->ToneParamsChanged();
    // A frame in progress will bring its own end-of-pass notification. A finished picture brings
    // none, so the window is told here as if a pass had ended, with no progress to go with it.
    if (!_server->IsFrameInProgress())
        appUI->RendererNotify(RenderProgress::kPostRenderPass, nullptr);
    return true;
}

// BeginRenderSession calls this too, once the world exists. Restarting the timer makes OnSyncEnd
// report the time of the latest sync alone.
void HLTranslator::OnSyncBegin()
{
    _syncTimer.Reset();
    if (_world)
        _world->Reset();
    if (_stats) {
        _stats->SetSyncing(true);
        _stats->ClearSceneCounts();
    }
}

void HLTranslator::OnSyncEnd()
{
    // Chosen before _firstSync is cleared below, so the first sync gets its own label in both
    // reports.
    const char* label = _firstSync ? "initial_sync_end" : "sync_end";
    if (_stats) {
        _stats->SetSyncing(false);
        if (_firstSync)
            _stats->ResetMinMax();
    }
    // The world closes the sync and checks its statistics before the scene counts are sent.
    if (_world) {
        _world->EndSync();
        _world->VerifySceneStats();
    }
    if (_stats) {
        _stats->SendSceneStats(false, label);
        _stats->SendChangeEventStatsSyncing(label);
    }
    _firstSync = false;
    if (_server)
        if (IPrismhostAppUIPlugin* appUI = _server->GetAppUIPlugin())
            appUI->SyncEnd();
    char line[64];
    // An int takes at most 11 characters, so the line needs no more than 31 bytes with its
    // terminator.
    std::snprintf(line, sizeof(line), "Total Sync Time %dms\n", static_cast<int>(_syncTimer.Elapsed()));
    if (_parts.debug)
        _parts.debug(line);
    else if (Corvane::IMgrConsole* console = Corvane::GetMgrConsole())
        console->Debug("%s", line);
}

void HLTranslator::OnShutdown()
{
    // Set before anything is sent, so that a frame ending from now on does not add a report of its
    // own.
    _shuttingDown = true;
    SendRenderStatistics(_renderStats.Get(), "glintview_shutdown");
    if (_world)
        _world->VerifySceneStats();
    if (_stats) {
        _stats->SendSceneStats(true, "glintview_shutdown");
        _stats->SendChangeEventStatsDynamic("glintview_shutdown");
    }
}

void HLTranslator::OnImageSaved()
{
    // One copy serves the render statistics and the two shutter events, so their figures agree
    // even if the render thread counts another pass meanwhile.
    const HLRenderStats::Record record = _renderStats.Get();
    SendRenderStatistics(record, "image_saved");
    if (_world)
        _world->VerifySceneStats();
    if (_stats)
        _stats->SendSceneStats(false, "image_saved");
    if (TalStats::PhStats* worker = _parts.statsWorker) {
        // Whole seconds, with the fraction dropped: 2999 ms is sent as "2".
        const std::string seconds = std::to_string(static_cast<int64_t>(record.totalMs / 1000.0));
        const std::string passes = std::to_string(record.passCount);
        worker->PostEvent(new TalStats::TalStatsEvent("glintview", "shutter", "rendertime", seconds.c_str(), 3), false);
        worker->PostEvent(new TalStats::TalStatsEvent("glintview", "shutter", "passcount", passes.c_str(), 3), false);
    }
}

// The caller supplies the record because a size change reports the one from before the change, not
// the current one. Without a worker nothing is sent.
void HLTranslator::SendRenderStatistics(const HLRenderStats::Record& record, const char* label)
{
    HLRenderStats::Send(_parts.statsWorker, record, label, _dofOn, _fStop);
}

bool HLTranslator::SetToneMapPreset(const std::string& name)
{
    // The picture's size now, which a resize since the session began may have changed.
    int width = 0;
    int height = 0;
    // Zeros make the chain use the size it was built with. Both are set again because a failed
    // query may have written to either.
    if (!_parts.sdk || !_parts.sdk->GetFrameBufferSize(width, height))
        width = height = 0;
    return _chain.SetPreset(name, width, height);
}

// The size is clamped first, so the statistics and the event carry the same values. The record of
// the old size is sent before the resize is posted. Inside a size-change bracket TakeNewSize
// refuses, which leaves the report to EndRenderSizeChange while the event is still posted.
void HLTranslator::SetRenderSize(int width, int height)
{
    RenderSize::Clamp(width, height, "Render size", _server ? _server->GetMgrConsole() : nullptr);
    HLRenderStats::Record before;
    if (_renderStats.TakeNewSize(width, height, before))
        SendRenderStatistics(before, "change_render_size");
    if (_events)
        _events->PostEvent(new EventSetRenderSize(width, height));
}

void HLTranslator::BeginRenderSizeChange()
{
    _renderStats.BeginSizeChange();
}

// However many sizes were set since BeginRenderSizeChange, at most one report goes out. Going from
// 800 by 600 through several sizes to 1280 by 720 sends the 800 by 600 record once; ending at 800
// by 600 again sends nothing.
void HLTranslator::EndRenderSizeChange()
{
    int width = 0;
    int height = 0;
    const bool haveFrameBuffer = _parts.sdk && _parts.sdk->GetFrameBufferSize(width, height);
    HLRenderStats::Record before;
    if (_renderStats.EndSizeChange(haveFrameBuffer, width, height, before))
        SendRenderStatistics(before, "change_render_size");
}

// Sends the values as their raw bytes, in this machine's byte order. Without a server, an RPC
// interface or a plugin the message is dropped silently.
void HLTranslator::SendToHost(uint32_t type, const float* values, uint32_t count)
{
    IPrismhostRPC* rpc = _server ? _server->GetRPC() : nullptr;
    IPrismhostRPCPlugin* plugin = rpc ? rpc->GetRPCPlugin() : nullptr;
    if (!plugin)
        return;
    // Room for two floats, so count must not exceed 2.
    unsigned char payload[2 * sizeof(float)];
    std::memcpy(payload, values, count * sizeof(float));
    plugin->SendMessage(type, payload, count * static_cast<uint32_t>(sizeof(float)));
}

// Finds the kind by its exact name. A name that matches no kind is not counted and gives no
// message, so the spelling here has to follow the statistics' table.
void HLTranslator::CountChangeEvent(const char* name)
{
    if (!_stats)
        return;
    for (int i = 0; i < TalStats::SceneChangeStats::kEventKinds; ++i)
        if (std::strcmp(TalStats::SceneChangeStats::GetChangeEventName(i), name) == 0)
            _stats->CountChangeEvent(i);
}

// Only posts the event; unlike the setters below it sends the host no message and counts no
// change.
void HLTranslator::SetDOFEnabled(bool on)
{
    if (_events)
        _events->PostEvent(new EventUpdateCameraDOFEnable(on ? 1 : 0));
}

void HLTranslator::SetFStop(float fStop)
{
    SendToHost(44, &fStop, 1);
    if (_events)
        _events->PostEvent(new EventUpdateCameraFStop(fStop));
    CountChangeEvent("update_focus_blur");
}

// The host and the event get the values as given; clamping happens later, in the chain's
// SetExposureRegion.
void HLTranslator::SetExposureRegion(float x, float y)
{
    const float values[2] = {x, y};
    SendToHost(46, values, 2);
    if (_events)
        _events->PostEvent(new EventUpdateExposureRegion(x, y));
    CountChangeEvent("update_exposure_region");
}

// The host gets the point unclamped and without the immediate flag, which travels only in the
// event. ApplyFocusPoint does the clamping.
void HLTranslator::SetFocusPoint(float x, float y, bool immediate)
{
    const float values[2] = {x, y};
    SendToHost(45, values, 2);
    if (_events)
        _events->PostEvent(new EventUpdateCameraFocusPoint(x, y, immediate));
    CountChangeEvent("update_focus_region");
}
