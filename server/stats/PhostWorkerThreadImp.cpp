/*
 * Fits the general statistics worker to the render server and owns the single process-wide
 * instance. Start-up gets the worker, then calls Init, which loads the identity and, given a
 * settings store, resumes the worker and posts the first events; until Init succeeds, PostEvent
 * drops what it is handed. Product and client texts are fetched from the RPC plug-in on each call,
 * while release and announcement results are written to the settings store. Shutdown posts one
 * last event and waits before deleting the worker.
 */
#include "server/stats/PhostWorkerThreadImp.h"

#include "core/IMgrConsole.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/IPrismhostSettings.h"

#include <ctime>
#include <mutex>

namespace TalStats {

namespace {

PhostWorkerThreadImp* g_worker = nullptr;

IPrismhostRPCPlugin* RpcPluginOf(IPrismhost* server)
{
    return server ? server->GetRPCPlugin() : nullptr;
}

}

PhStats* GetWorkerThread()
{
    // First used on the main thread during start-up, before any other thread posts.
    if (!g_worker)
        g_worker = new PhostWorkerThreadImp();
    return g_worker;
}

// Afterwards the pointer is null again, so a later GetWorkerThread makes a fresh worker that needs
// its own Init.
void ShutdownWorkerThread()
{
    if (!g_worker)
        return;
    g_worker->PostEvent(new TalStatsEvent("glintview", "closed", nullptr, nullptr, 3), true);
    delete g_worker;
    g_worker = nullptr;
}

bool PhostWorkerThreadImp::Init(IPrismhost* server, IPrismhostSettings* settings, const char* documentPath)
{
    if (!server || _server)
        return false;
    // _server also marks that Init has run. It is set before the identity is loaded, so a failed
    // load cannot be tried again on this object.
    _server = server;
    _settings = settings;
    SetDocumentPath(documentPath);
    _initialised = LoadIdentityAndSettings(true, true);
    if (_settings) {
        Resume();
        if (_initialised) {
            PostSystemInformation();
            CheckAnnouncements();
        }
    }
    return _initialised;
}

bool PhostWorkerThreadImp::IsCollectingAllowed()
{
    return _settings ? _settings->GetCollectStatsOn() : true;
}

bool PhostWorkerThreadImp::PostEvent(TalEvent* event, bool synchronous)
{
    if (!_initialised) {
        delete event;
        return false;
    }
    return PhostWorkerThread::PostEvent(event, synchronous);
}

std::string PhostWorkerThreadImp::GetApplicationName()
{
    IPrismhostRPCPlugin* plugin = RpcPluginOf(_server);
    const char* name = plugin ? plugin->GetClientName() : nullptr;
    return name ? name : "";
}

std::string PhostWorkerThreadImp::GetProductName()
{
    IPrismhostRPCPlugin* plugin = RpcPluginOf(_server);
    const char* name = plugin ? plugin->GetProductName() : nullptr;
    return name ? name : "";
}

std::string PhostWorkerThreadImp::GetProductVersion()
{
    IPrismhostRPCPlugin* plugin = RpcPluginOf(_server);
    const char* version = plugin ? plugin->GetClientVersion() : nullptr;
    return version ? version : "";
}

void PhostWorkerThreadImp::OnVersionInfo()
{
    if (!_settings || GetReleaseVersion().empty())
        return;
    // A negative comparison means the running product is older. Otherwise an empty string is
    // stored, which replaces a version noted earlier.
    const bool newer = CompareVersionTexts(GetProductVersion(), GetReleaseVersion()) < 0;
    _settings->SetNewVersionAvailable(newer ? QString::fromStdString(GetReleaseVersion()) : QString());
}

bool PhostWorkerThreadImp::IsNewerVersionAvailable()
{
    return !GetReleaseVersion().empty() && CompareVersionTexts(GetProductVersion(), GetReleaseVersion()) < 0;
}

std::string PhostWorkerThreadImp::BuildLinkQuery(const char* prefix)
{
    // The word unknown is used only when there is no plug-in; a plug-in that has no version gives
    // an empty string.
    const std::string version = RpcPluginOf(_server) ? GetProductVersion() : std::string("unknown");
    return PhostWorkerThread::BuildLinkQuery(prefix ? prefix : "", version);
}

std::string PhostWorkerThreadImp::GetSiteURL(const char* path, bool withLinkQuery)
{
    const std::string url = MakeSiteURL(path);
    return withLinkQuery ? BuildLinkQuery(url.c_str()) : url;
}

namespace {

Corvane::IMgrConsole* ConsoleOf(IPrismhost* server)
{
    return server ? server->GetMgrConsole() : nullptr;
}

}

void PhostWorkerThreadImp::LogDebug(const char* text)
{
    // The text goes through %s so that a percent sign in it is not read as a format directive.
    if (auto* console = ConsoleOf(_server))
        console->Debug("%s", text);
}

void PhostWorkerThreadImp::LogVerbose(const char* text)
{
    if (auto* console = ConsoleOf(_server))
        console->Verbose("%s", text);
}

void PhostWorkerThreadImp::LogInfo(const char* text)
{
    if (auto* console = ConsoleOf(_server))
        console->Info("%s", text);
}

void PhostWorkerThreadImp::LogWarning(const char* text)
{
    if (auto* console = ConsoleOf(_server))
        console->Warning("%s", text);
}

void PhostWorkerThreadImp::LogError(const char* text)
{
    if (auto* console = ConsoleOf(_server))
        console->Error("%s", text);
}

std::string PhostWorkerThreadImp::GetAnnouncementPath()
{
    if (_announcementPath.empty())
        _announcementPath = FormatAnnouncementPath(std::time(nullptr));
    return _announcementPath;
}

void PhostWorkerThreadImp::OnNewAnnouncements(unsigned count)
{
    if (_settings)
        _settings->SetNewAnnouncements(static_cast<int>(count));
}

void PhostWorkerThreadImp::CheckAnnouncements()
{
    if (!_settings)
        return;
    uint64_t lastCheck = _settings->GetLastAnnouncementCheck();
    uint64_t lastDelay = _settings->GetLastAnnouncementDelay();
    const uint64_t before = lastCheck;
    std::string path;
    const bool due = IsAnnouncementCheckDue(_settings->GetAnnouncementsOn(), static_cast<uint64_t>(std::time(nullptr)),
                                            lastCheck, lastDelay, path);
    // Stored before the event is posted below, so GetAnnouncementPath can already return it when
    // the event is handled.
    if (!path.empty())
        _announcementPath = path;
    // Saved even when no check is due, since the call above may change the time without asking for
    // a check.
    if (lastCheck != before)
        _settings->SetLastAnnouncementCheck(lastCheck);
    if (!due)
        return;
    _settings->SetLastAnnouncementDelay(lastDelay);
    // Calls the base class directly, past the _initialised test in this class's PostEvent; Init
    // gets here only once that flag is set.
    PhostWorkerThread::PostEvent(new TalAnnouncementEvent(), false);
}

}
