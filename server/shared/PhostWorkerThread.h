#pragma once

#include "server/shared/SimpleThread.h"
#include "server/shared/StatsPlatform.h"
#include "server/shared/TalEvents.h"
#include "server/shared/TalStatsIO.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

class TiXmlDocument;

namespace TalStats {

// The statistics worker: one thread per process that downloads the service configuration and then
// sends the queued statistics events, one at a time, to the analytics service and to the maker's
// statistics service. The server's worker and the extension's derive from it and supply the
// application's texts, the opt-in and the log.
//
// Nothing leaves the machine unless an address was configured: the product web site, the
// analytics endpoint and tracking identifier are build settings that are empty by default, the
// statistics service's address comes from the downloaded configuration, and the override
// variables can set each of them. A service without an address stays off.
class PhostWorkerThread : public Corvane::SimpleThread, public IStatsLog
{
public:
    enum State
    {
        StateNotLoaded = 0,
        StateConfigurationPending = 1,
        StateConfigured = 2,
        StateIdentityFailed = 3,
    };

    // After three failed sends in a row every further statistics event is dropped.
    static constexpr uint32_t kMaxFailures = 2;
    static constexpr uint32_t kDrainWaitMs = 5000;

    PhostWorkerThread();
    ~PhostWorkerThread() override;

    void Run() override;

    // Loads the identity, opens the CSV log, applies the overrides and starts the thread (waiting for
    // Resume when deferred). False, without a thread, when no client id can be read or stored.
    virtual bool LoadIdentityAndSettings(bool isServer, bool deferred);
    virtual int GetConfigurationState() { return _state.load(); }
    virtual const Uuid* GetClientId() { return &_clientId; }
    // Deletes what is still queued unsent, wakes and joins the thread, closes the CSV log.
    int Stop() override;
    virtual void Resume();

    virtual std::string GetApplicationName() = 0;
    virtual std::string GetProductName() = 0;
    virtual std::string GetProductVersion() = 0;
    virtual void OnVersionInfo() {}
    virtual bool IsAnalyticsEnabled() { return _analyticsEnabled; }
    virtual bool IsServiceEnabled() { return _serviceEnabled; }
    virtual unsigned GetFailureCount() { return _failures.load(); }
    virtual bool IsCollectingAllowed() { return true; }
    // Takes the event over. Statistics events are dropped (answer true) when collecting is not
    // allowed or after three failed sends; a synchronous post first waits up to kDrainWaitMs for
    // the queue to empty, then dispatches on the calling thread.
    virtual bool PostEvent(TalEvent* event, bool synchronous);
    virtual void SetDocumentPath(const char* path);
    virtual void LogDebug(const char*) {}
    virtual void LogVerbose(const char*) {}
    virtual void LogInfo(const char*) {}
    virtual void LogWarning(const char*) {}
    virtual void LogError(const char*) {}
    virtual std::string GetAnnouncementPath() { return {}; }
    // The number of new announcements the product web site reports; 0 without a site.
    virtual unsigned FetchNotificationCount();
    virtual void OnNewAnnouncements(unsigned) {}
    virtual std::string MakeSiteURL(const char* path);

    // Senders, called by the events' Dispatch.
    bool SendAnalyticsHit(Fields fields);
    bool SendServiceEvent(Fields fields);
    bool SendCompositeServiceEvent(TalOsrinCompositeEvent* event);

    // The platform event and the composite event that describe this machine, when collecting.
    void PostSystemInformation();
    // prefix?utm_campaign=...&utm_source=<version>&utm_medium=link&cid=...[&uid=...]
    std::string BuildLinkQuery(const std::string& prefix, const std::string& productVersion);

    const std::string& GetReleaseVersion() const { return _releaseVersion; }
    const std::string& GetBetaVersion() const { return _betaVersion; }
    const ServiceURL& GetServiceUrl() const { return _serviceUrl; }
    const ServiceURL& GetAnalyticsUrl() const { return _analyticsUrl; }
    const std::string& GetTrackingId() const { return _trackingId; }
    bool GetEventLevel() const { return _eventLevel; }

    // "STATS: " and the formatted text to the log operation of the level.
    void Log(int level, const std::string& text) override;
    void LogFormat(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // "Application/1.2.24 (Linux 6.1) " for posts; "Application 1.2.24/XML" for downloads.
    std::string PostAgentText();
    std::string ServiceAgentText();

protected:
    void WakeThread() override;
    void ApplyEnvironmentOverrides();
    void FetchConfiguration();
    // The downloaded configuration document; what it lacks gets the defaults.
    void ApplyConfigurationDocument(const std::string& body);
    void ApplyDefaultConfiguration();
    void Enqueue(TalEvent* event);
    // Waits up to kDrainWaitMs for the queue to empty and the configuration to arrive, then deletes
    // what is left; false when the configuration is still pending.
    bool DrainQueue();
    void DeleteQueued();
    void CompleteFields(Fields& fields);
    void AppendEventElement(TiXmlDocument& document, const Fields& fields, std::string& logText);
    bool PostServiceDocument(TiXmlDocument& document);
    void WriteCsvLine(const Fields& fields);
    TiXmlDocument* BuildServiceDocumentHeader();
    void CountSend(bool succeeded);
    // Services without an address or identifier stay off whatever the configuration says.
    void DisableUnaddressedServices();

    std::string _gaEnable;
    std::string _gaTid;
    std::string _gaUrl;
    std::string _osrinEnable;
    std::string _osrinEventLevel;
    std::string _osrinUrl;
    Uuid _clientId;
    ServiceURL _siteUrl;
    std::string _userId;
    std::string _documentPath;
    std::atomic<int> _state{StateNotLoaded};
    std::atomic<uint32_t> _failures{0};
    bool _analyticsEnabled = false;
    std::string _trackingId;
    ServiceURL _analyticsUrl;
    bool _serviceEnabled = false;
    bool _eventLevel = false;
    ServiceURL _serviceUrl;
    std::string _releaseVersion;
    std::string _betaVersion;
    std::atomic<bool> _deferred{true};
    std::atomic<bool> _running{false};
    std::mutex _lock;
    std::condition_variable _wakeSignal;
    bool _wake = false; // a manual-reset event: guarded by _lock
    std::deque<TalEvent*> _queue;
    // The worker is sending an event it took off the queue (guarded by _lock): a synchronous post
    // waits for it too, or it could reach the service before the event queued ahead of it.
    bool _sending = false;
    std::mutex _csvLock;
    FILE* _csvLog = nullptr;
};

// major.minor.patch compared numerically (a missing or negative part counts as 0): -1, 0 or 1.
int CompareVersionTexts(const std::string& a, const std::string& b);
// "/hexloft/<year>/<month>/<day>/<hour>:<minute>:<second>/" in UTC, without leading zeros.
std::string FormatAnnouncementPath(std::time_t time);
// The once-a-day rule of the announcement check: with announcements on, a first run records now
// as the last check; the check is due when the last delay lies more than 86,400 s back (or there
// was no check). Updates both times when due.
// `path` gets the announcement path of the last check (or of now on a first run).
bool IsAnnouncementCheckDue(bool announcementsOn, uint64_t now, uint64_t& lastCheck, uint64_t& lastDelay,
                            std::string& path);

}
