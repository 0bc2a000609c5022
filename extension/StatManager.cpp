/*
 * Reports host and viewer sessions as page views through a statistics worker, and wraps that
 * worker in free functions for the host scripts. enable_statistics creates the one manager, which
 * reads the opt-out, loads the identity and posts the start; disable_statistics posts the end and
 * destroys it. In between, events and viewer sessions reach it through Active(), under one lock.
 * The ids are also held in module strings, so they can still be returned once the manager is gone.
 */
#include "extension/StatManager.h"

#include "platform/os/UserSettings.h"
#include "server/shared/StatsPlatform.h"
#include "server/shared/TalStatsIO.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

using namespace TalStats;

TalStatsSession::TalStatsSession(const char* page, const char* sessionControl, int target)
    : TalStatsEvent(nullptr, nullptr, nullptr, nullptr, target)
{
    // The base constructor gets only nulls; clearing drops whatever it stored, so the page view
    // carries just the fields set here and through SetField.
    Fields& fields = MutableFields();
    fields.clear();
    fields["t"] = "pageview";
    fields["dp"] = page ? page : "";
    if (sessionControl && *sessionControl)
        fields["sc"] = sessionControl;
}

StatManager::~StatManager()
{
    // Does nothing after disable_statistics, because _active is already false by then.
    EndHostSession();
}

// Can only switch collecting off: a missing value or other text leaves _collectingAllowed as it
// was.
void StatManager::ReadCollectStatsOn()
{
    const auto value = Corvane::Os::ReadSettingsValue(Corvane::Os::SettingsScope::User, "Velmora Technologies",
                                                      "Glintview For Hexloft", "CollectStatsOn");
    if (!value)
        return;
    std::string lower = *value;
    // std::tolower is undefined for negative char values, hence the unsigned char parameter.
    // "FALSE" becomes "false" and turns collecting off; "no" leaves it on.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "false" || lower == "0")
        _collectingAllowed = false;
}

bool StatManager::BeginHostSession(bool pro)
{
    // The opt-out has to be known before the next call starts the worker.
    ReadCollectStatsOn();
    _active = LoadIdentityAndSettings(false, false);
    if (!_active)
        return false;
    auto* start = new TalStatsSession("/hexloft/start", nullptr, TalEvent::TargetBoth);
    start->SetField("dt", "Hexloft Start");
    PostEvent(start, false);
    PostEvent(new TalStatsEvent("platform", ExtensionBuild::kHostReleaseLabel, pro ? "pro" : "make", nullptr,
                                TalEvent::TargetBoth),
              false);
    return true;
}

void StatManager::EndHostSession()
{
    if (!_active)
        return;
    // Needs _active still true, since EndViewerSession returns early otherwise; that is why
    // _active is cleared last.
    EndViewerSession();
    auto* end = new TalStatsSession("/hexloft/end", nullptr, TalEvent::TargetBoth);
    end->SetField("dt", "Hexloft End");
    PostEvent(end, true);
    Stop();
    _active = false;
}

void StatManager::BeginViewerSession()
{
    if (!_active)
        return;
    auto* start = new TalStatsSession("/hexloft/glintview/start", "start", TalEvent::TargetBoth);
    const std::string clientId = UuidToUpperString(*GetClientId());
    if (!clientId.empty())
        start->SetField("cd1", clientId);
    if (!_userId.empty())
        start->SetField("cd2", _userId);
    start->SetField("dt", "Glintview Start");
    PostEvent(start, false);
    _viewerSessionOpen = true;
}

void StatManager::EndViewerSession()
{
    // The exchange tests and clears the flag in one step, so of two concurrent callers just one
    // posts the end.
    if (!_active || !_viewerSessionOpen.exchange(false))
        return;
    auto* end = new TalStatsSession("/hexloft/glintview/end", "end", TalEvent::TargetBoth);
    end->SetField("dt", "Glintview End");
    PostEvent(end, false);
}

namespace ExtensionModule {

namespace {

// Not recursive: code holding it, the factory included, must not call a module function that locks
// it again.
std::mutex gLock;
std::unique_ptr<StatManager> gManager;
std::function<StatManager*()> gFactory;
std::string gClientId;
std::string gUserId;
std::string gLink;

// Under gLock.
StatManager* Active()
{
    // A manager whose BeginHostSession found no identity exists without being active, so both are
    // checked.
    return gManager && gManager->IsActive() ? gManager.get() : nullptr;
}

// Call with gLock held, as it writes the shared strings.
void RefreshIdentities(StatManager* manager)
{
    gClientId = UuidToUpperString(*manager->GetClientId());
    gUserId = manager->GetUserId();
}

}

bool enable_statistics(bool pro)
{
    std::lock_guard<std::mutex> guard(gLock);
    if (gManager)
        return true;
    // gManager takes ownership of what the factory returns, so the factory must hand over a heap
    // object.
    gManager.reset(gFactory ? gFactory() : new StatManager());
    if (!gManager->BeginHostSession(pro))
        return false;
    RefreshIdentities(gManager.get());
    return true;
}

bool disable_statistics()
{
    std::lock_guard<std::mutex> guard(gLock);
    if (!gManager)
        return false;
    // The host session ends while the object is whole, so that a derived worker still hears it.
    gManager->EndHostSession();
    gManager.reset();
    return true;
}

std::string get_client_id()
{
    std::lock_guard<std::mutex> guard(gLock);
    if (StatManager* manager = Active())
        RefreshIdentities(manager);
    return gClientId;
}

std::string get_user_id()
{
    std::lock_guard<std::mutex> guard(gLock);
    if (StatManager* manager = Active())
        RefreshIdentities(manager);
    return gUserId;
}

std::string get_glv_url(const char* page)
{
    std::lock_guard<std::mutex> guard(gLock);
    StatManager* manager = Active();
    if (!manager || !manager->IsSiteConfigured()) {
        gLink.clear();
        return gLink;
    }
    RefreshIdentities(manager);
    const std::string path = UrlEncode(page ? page : "", true);
    // With both ids empty the link ends in
    // "?utm_campaign=glintview_hexloft&utm_source=1.2.24&utm_medium=link"; "&cid=" and "&uid="
    // follow only for ids that are present.
    gLink = manager->MakeSiteURL(path.c_str()) + "?utm_campaign=glintview_hexloft&utm_source=" + ExtensionBuild::kVersion +
            "&utm_medium=link";
    if (!gClientId.empty())
        gLink += "&cid=" + UrlEncode(gClientId, false);
    if (!gUserId.empty())
        gLink += "&uid=" + UrlEncode(gUserId, false);
    return gLink;
}

std::string version()
{
    return ExtensionBuild::kVersion;
}

std::string version_info()
{
    // Built once, on the first call: "Glintview For Hexloft 2015 Version 1.2.24".
    static const std::string text = std::string(ExtensionBuild::kClientName) + " Version " + ExtensionBuild::kVersion;
    return text;
}

bool IsStatisticsActive()
{
    std::lock_guard<std::mutex> guard(gLock);
    return Active() != nullptr;
}

void PostStatisticsEvent(const char* category, const char* action, const char* label, const char* value)
{
    std::lock_guard<std::mutex> guard(gLock);
    if (StatManager* manager = Active())
        manager->PostEvent(new TalStatsEvent(category, action, label, value, TalEvent::TargetBoth), false);
}

void BeginViewerSession()
{
    std::lock_guard<std::mutex> guard(gLock);
    if (StatManager* manager = Active())
        manager->BeginViewerSession();
}

void EndViewerSession()
{
    std::lock_guard<std::mutex> guard(gLock);
    if (StatManager* manager = Active())
        manager->EndViewerSession();
}

void SetStatManagerFactoryForTesting(std::function<StatManager*()> factory)
{
    std::lock_guard<std::mutex> guard(gLock);
    // Takes effect when enable_statistics next creates a manager; an existing one stays.
    gFactory = std::move(factory);
}

}
