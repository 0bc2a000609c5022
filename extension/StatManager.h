#pragma once

// The extension's usage statistics: its own statistics worker, the host and viewer sessions it
// reports as page views, and the module functions the host scripts call.

#include "server/shared/PhostWorkerThread.h"
#include "server/shared/TalEvents.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace TalStats {

// A page view: "t" = "pageview", "dp" = the page, "sc" = the session control when given.
class TalStatsSession : public TalStatsEvent
{
public:
    TalStatsSession(const char* page, const char* sessionControl, int target);
    ~TalStatsSession() override = default;

    // "dt", "cd1", "cd2": what callers add to the page view.
    void SetField(const char* key, const std::string& value) { MutableFields()[key] = value; }
};

}

// Build constants of this deliverable.
namespace ExtensionBuild {
inline constexpr const char* kModuleName = "GXExtension2015x64";
inline constexpr uint32_t kPluginId = 1002;
inline constexpr const char* kClientName = "Glintview For Hexloft 2015";
inline constexpr const char* kProductName = "Glintview For Hexloft";
inline constexpr const char* kVersion = "1.2.24";
inline constexpr const char* kHostReleaseLabel = "hexloft 2015";
inline constexpr uint32_t kVersionMajor = 1;
inline constexpr uint32_t kVersionMinor = 2;
inline constexpr uint32_t kVersionBuild = 24;
}

class StatManager : public TalStats::PhostWorkerThread
{
public:
    StatManager() = default;
    // Ends the host session when the module has not (the module does, while the object is whole).
    ~StatManager() override;

    std::string GetApplicationName() override { return ExtensionBuild::kClientName; }
    std::string GetProductName() override { return ExtensionBuild::kProductName; }
    std::string GetProductVersion() override { return ExtensionBuild::kVersion; }
    bool IsCollectingAllowed() override { return _collectingAllowed.load(); }

    // The user's opt-out, which the render server's settings dialog writes: "CollectStatsOn" as
    // "false" in any letter case or "0" turns collecting off.
    void ReadCollectStatsOn();
    // Reads the opt-out, loads the identity and starts the worker; then the start page view and
    // the platform event. False (nothing posted) when no identity could be had.
    bool BeginHostSession(bool pro);
    // The viewer end when one is open, the host end synchronously, then the worker stops.
    void EndHostSession();
    void BeginViewerSession();
    void EndViewerSession();

    bool IsActive() const { return _active.load(); }
    bool IsViewerSessionOpen() const { return _viewerSessionOpen.load(); }
    const std::string& GetUserId() const { return _userId; }
    bool IsSiteConfigured() const { return !_siteUrl.host.empty(); }

private:
    std::atomic<bool> _collectingAllowed{true};
    std::atomic<bool> _active{false};
    std::atomic<bool> _viewerSessionOpen{false};
};

// The module's statistics functions. The one StatManager of the process is reached only under the
// module's lock, so the back channel's viewer end and `disable_statistics` never meet on a deleted
// object.
namespace ExtensionModule {

bool enable_statistics(bool pro);
bool disable_statistics();
std::string get_client_id();
std::string get_user_id();
// The product site's link for the page with the campaign query; the page and the ids URL-encoded
// ("/" kept). Empty while statistics are off or no site is configured.
std::string get_glv_url(const char* page);
std::string version();
std::string version_info();

// For the API object: each does nothing unless statistics are active.
bool IsStatisticsActive();
// An event to both services, not waiting; null label or value leaves the field out.
void PostStatisticsEvent(const char* category, const char* action, const char* label, const char* value);
void BeginViewerSession();
void EndViewerSession();

// Tests make the module create their own StatManager (a null function restores the real one).
void SetStatManagerFactoryForTesting(std::function<StatManager*()> factory);

}
