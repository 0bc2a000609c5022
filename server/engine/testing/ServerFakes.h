#pragma once

// Stand-ins for the server's interfaces that its test programs, benchmarks and fuzz targets share.
// Each stub answers every call with a neutral value (nothing done, success where the caller goes
// on, no object where one is asked for); a test's own fake derives from it and overrides only what
// the test watches or needs answered otherwise.

#include "core/Vector.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostAppUIPlugin.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/IPrismhostTranslatorPlugin.h"
#include "server/engine/RenderSessionParams.h"
#include "server/engine/world/HLWorldOffset.h"
#include "server/stats/PhStats.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace ServerTesting {

// Numbers and vectors as the fakes write them into their lines.
inline std::string F(float v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
    return text;
}
inline std::string V(const Corvane::Vector3f& v)
{
    return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")";
}
inline std::string V(const HLWorldPoint& p)
{
    char text[96];
    std::snprintf(text, sizeof(text), "(%g,%g,%g)", p.x, p.y, p.z);
    return text;
}

// Lines of text a fake writes, one per call it saw. Thread-safe: endpoint, dispatch and render
// threads write to it in the threaded tests.
class Log
{
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _lines.push_back(line);
    }
    // Hands back what was written since the last call and starts afresh.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(_lock);
        std::vector<std::string> lines;
        lines.swap(_lines);
        return lines;
    }
    // What was written, kept.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _lines;
    }
    size_t Count(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(_lock);
        size_t n = 0;
        for (const std::string& l : _lines)
            n += l == line;
        return n;
    }

private:
    std::mutex _lock;
    std::vector<std::string> _lines;
};

// A server that is stopped, has no parts, and accepts every session call.
class StubServer : public IPrismhost
{
public:
    void OnClientDisconnected() override {}
    bool InitRendering() override { return true; }
    bool BeginRenderSession(const RenderSessionParams&) override { return true; }
    bool OpenRenderSession(int, int, Corvane::Render::IToneMap*) override { return true; }
    void CloseRenderSession() override {}
    void RenderFrame(bool) override {}
    void RequireRestart() override {}
    void StopRenderer() override {}
    void PauseRenderer() override {}
    void ResumeRenderer() override {}
    int GetRenderState() override { return kStopped; }
    bool IsFrameInProgress() override { return false; }
    void SetRenderHold(bool) override {}
    Corvane::Render::IDisplayDataServer* GetImage() override { return nullptr; }
    int SaveImage(const std::string&, int, bool) override { return 0; }
    bool OpenLogFile(const std::string&, const std::string&, const std::string&) override { return false; }
    MgrPath* GetMgrPath() override { return nullptr; }
    MgrConfig* GetMgrConfig() override { return nullptr; }
    MgrCorvane* GetMgrCorvane() override { return nullptr; }
    IMgrEvents* GetMgrEvents() override { return nullptr; }
    Corvane::IMgrConsole* GetMgrConsole() override { return nullptr; }
    IPrismhostRPC* GetRPC() override { return nullptr; }
    IPrismhostAppUIPlugin* GetAppUIPlugin() override { return nullptr; }
    IPrismhostRPCPlugin* GetRPCPlugin() override { return nullptr; }
    IPrismhostTranslatorPlugin* GetTranslatorPlugin() override { return nullptr; }
    bool RegisterEventHandlers(IPrismhostTranslatorPlugin*) override { return false; }
};

// An RPC plug-in without a client name that takes every hello and message and sends nothing.
class StubRPCPlugin : public IPrismhostRPCPlugin
{
public:
    void Destroy() override {}
    const char* GetClientName() override { return ""; }
    const char* GetProductName() override { return ""; }
    const char* GetClientVersion() override { return ""; }
    const char* GetStartPath() override { return ""; }
    bool GetHostGeneration(const Corvane::RemoteAPI::ClientHello*) override { return false; }
    bool Init(IPrismhostRPCAPI*, const Corvane::RemoteAPI::ClientHello*) override { return true; }
    bool OnMessage(uint32_t, const void*, uint32_t) override { return true; }
    void OnRenderNotify(int, const RenderProgress*) override {}
    bool SendMessage(uint32_t, const void*, uint32_t) override { return false; }
    bool SendSaveScene(const char*) override { return false; }
    bool SendLoadScene(const char*) override { return false; }
};

// A translator without a tone map, a world or statistics that accepts every session.
class StubTranslator : public IPrismhostTranslatorPlugin
{
public:
    bool Init(IPrismhost*, int, char**) override { return true; }
    bool BeginRenderSession(const RenderSessionParams&) override { return true; }
    void EndRenderSession() override {}
    void OnRenderNotify(int, const RenderProgress*) override {}
    void OnSyncBegin() override {}
    void OnSyncEnd() override {}
    void BeforeSaveImage(const std::string&, int, bool) override {}
    void OnImageSaved() override {}
    Corvane::Render::IToneMap* GetToneMap() override { return nullptr; }
    void OnShutdown() override {}
    SceneChangeStats* GetSceneChangeStats() override { return nullptr; }
};

// A user interface without a window or settings that accepts every plug-in and session and
// ignores every window command.
class StubAppUI : public IPrismhostAppUIPlugin
{
public:
    bool Init(IPrismhost*, int, char**) override { return true; }
    void Shutdown() override {}
    int Run() override { return 0; }
    void QueueClose() override {}
    bool BeginRenderSession(const RenderSessionParams&) override { return true; }
    bool SetServerPlugin(IPrismhostPlugin*) override { return true; }
    bool SetTranslatorPlugin(IPrismhostTranslatorPlugin*) override { return true; }
    IPrismhostSettings* GetSettings() override { return nullptr; }
    void OnBeginRenderSession(const RenderSessionParams&) override {}
    void SetCameraState(const void*, uint32_t) override {}
    void ShowSyncLost() override {}
    void TakePicture() override {}
    void ShowNotificationsDialog() override {}
    void TogglePin() override {}
    void ToggleSceneLock() override {}
    void ApertureStepUp() override {}
    void ApertureStepDown() override {}
    void ShowWindow() override {}
    void ShowAboutDialog() override {}
    void StartTutorial() override {}
    void ResetSettings() override {}
    void SetHostViewSize(int, int) override {}
    void SetProgressValue(int) override {}
};

// A statistics worker that may not collect: it takes no event and knows no site.
class StubStats : public TalStats::PhStats
{
public:
    bool Init(IPrismhost*, IPrismhostSettings*, const char*) override { return true; }
    bool IsCollectingAllowed() override { return false; }
    bool PostEvent(TalStats::TalEvent*, bool) override { return false; }
    bool IsNewerVersionAvailable() override { return false; }
    std::string BuildLinkQuery(const char*) override { return {}; }
    std::string GetSiteURL(const char*, bool) override { return {}; }
};

}
