#pragma once

#include "core/ManualTimer.h"
#include "server/engine/IHLTranslator.h"
#include "server/engine/IPrismhostTranslatorPlugin.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/translator/HLRenderStats.h"
#include "server/engine/translator/HLToneMapChain.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class HLWorld;
class HLHostWorldAdapter;
class IHLTranslatorSdk;
class IHLWorldHost;
class IMgrEvents;

namespace TalStats {
class PhStats;
class SceneChangeStats;
}

// The server's translator: the host libraries, one render session after another (tone-map chain,
// auto-focus sub-render, host world, render settings, scene-event handlers), the queued scene
// events applied before every pass, the syncs with the host timed and the statistics sent.
class HLTranslator : public IPrismhostTranslatorPlugin, public IHLTranslator
{
public:
    struct Parts
    {
        // The SDK side; when null, Init makes one over the server's MgrCorvane with the world host
        // (by default the server's own, over the same MgrCorvane).
        IHLTranslatorSdk* sdk = nullptr;
        IHLWorldHost* worldHost = nullptr;
        TalStats::PhStats* statsWorker = nullptr;
        MgrToneMapPresets* presets = nullptr;
        // The text of "KVSKU_DENOISE_THRESHOLD", or null; the process environment when empty.
        std::function<const char*()> denoiseThreshold;
        // Error and warning lines; the process console when empty.
        std::function<void(const std::string&)> error;
        std::function<void(const std::string&)> warning;
        std::function<void(const std::string&)> debug;
    };

    explicit HLTranslator(Parts parts);
    ~HLTranslator() override;

    bool Init(IPrismhost* server, int argc, char** argv) override;
    bool BeginRenderSession(const RenderSessionParams& params) override;
    void EndRenderSession() override;
    void OnRenderNotify(int code, const RenderProgress* progress) override;
    void OnSyncBegin() override;
    void OnSyncEnd() override;
    void BeforeSaveImage(const std::string&, int, bool) override {}
    void OnImageSaved() override;
    Corvane::Render::IToneMap* GetToneMap() override;
    void OnShutdown() override;
    SceneChangeStats* GetSceneChangeStats() override { return _stats.get(); }

    IHostWorld* GetWorld() override;
    void RememberCameraFStop(float aperture) override { _fStop = aperture; }
    void RememberCameraDOFEnable(bool enabled) override { _dofOn = enabled; }
    bool ApplyFocusPoint(float x, float y, bool immediate) override;
    bool ApplyExposureRegion(float x, float y) override;

    // The window's and app-UI plug-in's operations, on the GUI thread.
    bool SetToneMapPreset(const std::string& name) override;
    Corvane::Render::IToneMap* GetPresetToneMap() override { return _chain.GetPreset(); }
    MgrToneMapPresets* GetToneMapPresets() override { return _chain.GetPresets(); }
    void SetDOFEnabled(bool on) override;
    // Each also tells the host (back-channel messages 44, 46 and 45) when a client plug-in is there.
    void SetFStop(float fStop) override;
    void SetExposureRegion(float x, float y) override;
    void SetFocusPoint(float x, float y, bool immediate) override;
    void SetRenderSize(int width, int height) override;
    void BeginRenderSizeChange() override;
    void EndRenderSizeChange() override;

    HLWorld* GetHLWorld() const { return _world.get(); }
    const HLToneMapChain& GetChain() const { return _chain; }
    HLRenderStats& GetRenderStats() { return _renderStats; }
    float GetLastFocusDistance() const { return _focusDistance; }

private:
    bool LoadHostLibraries();
    void MeasureAutoFocus();
    void SendRenderStatistics(const HLRenderStats::Record& record, const char* label);
    void Error(const std::string& text);
    void Warning(const std::string& text);
    void SendToHost(uint32_t type, const float* values, uint32_t count);
    void CountChangeEvent(const char* name);
    void ErrorLine(int line);

    Parts _parts;
    // Declared before the SDK side, which holds it, so that it goes after.
    std::unique_ptr<IHLWorldHost> _ownedWorldHost;
    std::unique_ptr<IHLTranslatorSdk> _ownedSdk;
    IPrismhost* _server = nullptr;
    IMgrEvents* _events = nullptr;
    std::unique_ptr<TalStats::SceneChangeStats> _stats;
    bool _sessionOpen = false;
    bool _firstSync = true;
    std::unique_ptr<HLWorld> _world;
    std::unique_ptr<HLHostWorldAdapter> _worldAdapter;
    HLToneMapChain _chain;
    float _focusX = 0.0f;
    float _focusY = 0.0f;
    float _focusDistance = 0.0f;
    std::atomic<bool> _restartNeeded{false};
    std::atomic<bool> _dofOn{false};
    std::atomic<float> _fStop{0.0f};
    std::atomic<bool> _shuttingDown{false};
    HLRenderStats _renderStats;
    Corvane::ManualTimer _syncTimer;
};
