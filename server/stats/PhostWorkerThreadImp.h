#pragma once

#include "server/shared/PhostWorkerThread.h"
#include "server/stats/PhStats.h"

#include <string>

namespace TalStats {

// The render server's statistics worker: its application texts come from the client's hello
// through the RPC plug-in, its opt-in and announcement state from the user's settings store, and
// its log goes to the server's console.
class PhostWorkerThreadImp : public PhStats, public PhostWorkerThread
{
public:
    PhostWorkerThreadImp() = default;
    // The thread calls this class's overrides: it ends before they go.
    ~PhostWorkerThreadImp() override { Stop(); }

    // False for a null server or a second call, or when no client id can be loaded or made.
    bool Init(IPrismhost* server, IPrismhostSettings* settings, const char* documentPath) override;
    bool IsCollectingAllowed() override;
    // Before a successful Init the event is deleted and the answer is false.
    bool PostEvent(TalEvent* event, bool synchronous) override;
    bool IsNewerVersionAvailable() override;
    std::string BuildLinkQuery(const char* prefix) override;
    std::string GetSiteURL(const char* path, bool withLinkQuery) override;

    std::string GetApplicationName() override;
    std::string GetProductName() override;
    std::string GetProductVersion() override;
    void OnVersionInfo() override;
    void LogDebug(const char* text) override;
    void LogVerbose(const char* text) override;
    void LogInfo(const char* text) override;
    void LogWarning(const char* text) override;
    void LogError(const char* text) override;
    std::string GetAnnouncementPath() override;
    void OnNewAnnouncements(unsigned count) override;

    // At most once a day: the announcement count newer than the last look.
    void CheckAnnouncements();

private:
    IPrismhostSettings* _settings = nullptr;
    IPrismhost* _server = nullptr;
    std::string _announcementPath;
    bool _initialised = false;
};

// The server's worker, made (not started) on the first call.
PhStats* GetWorkerThread();
// Posts the closing event, waits for it, and deletes the worker.
void ShutdownWorkerThread();

}
