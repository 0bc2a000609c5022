/*
 * Queues usage events and sends them from a worker thread, as query strings to an analytics
 * address and as XML documents to a second service. LoadIdentityAndSettings comes first: it
 * settles the client id, reads the environment and starts the thread, which downloads the
 * configuration if the environment did not give all of it. PostEvent then either queues an event
 * for Run or, when synchronous, drains the queue and dispatches on the calling thread. One lock
 * guards the queue with its wake and sending flags, another the optional CSV log. The count of
 * failed sends feeds back into PostEvent, which drops events once there are too many.
 */
#include "server/shared/PhostWorkerThread.h"

#include <tinyxml.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

// Build settings; empty unless the build names them, and then nothing is contacted.
#ifndef CORVANE_STATS_SITE_URL
#define CORVANE_STATS_SITE_URL ""
#endif
#ifndef CORVANE_STATS_STAGING_URL
#define CORVANE_STATS_STAGING_URL ""
#endif
#ifndef CORVANE_STATS_ANALYTICS_URL
#define CORVANE_STATS_ANALYTICS_URL ""
#endif
#ifndef CORVANE_STATS_TRACKING_ID
#define CORVANE_STATS_TRACKING_ID ""
#endif
#ifndef CORVANE_STATS_SITE_DOMAIN
#define CORVANE_STATS_SITE_DOMAIN ""
#endif

namespace TalStats {

namespace {

// Unset and empty variables look the same here; a caller that must tell them apart asks getenv
// itself, as ApplyEnvironmentOverrides does.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Text of a child element, and whether it was there.
bool ChildText(const TiXmlElement* parent, const char* name, std::string& text)
{
    // A missing element, or a null parent, leaves `text` untouched and gives false. An element
    // that is there but empty gives true and an empty text, so it counts as an answer and not as a
    // reason to use a default.
    const TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    if (!child)
        return false;
    text = child->GetText() ? child->GetText() : "";
    return true;
}

// LinkEndChild hands each node to its parent, so the tree frees them and nothing here is deleted.
void AddTextElement(TiXmlElement* parent, const char* name, const std::string& text)
{
    auto* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text));
    parent->LinkEndChild(element);
}

struct VersionNumbers
{
    long parts[3] = {0, 0, 0};
};

// Reads up to three numbers separated by dots and stops at the first thing that does not fit; what
// is missing stays 0. "5.10.2 beta" gives 5, 10, 2 and "6" gives 6, 0, 0.
VersionNumbers ReadVersion(const std::string& text)
{
    VersionNumbers version;
    const char* at = text.c_str();
    for (int i = 0; i < 3 && *at; ++i) {
        char* end = nullptr;
        const long value = std::strtol(at, &end, 10);
        if (end == at)
            break;
        version.parts[i] = value < 0 ? 0 : value;
        at = end;
        if (*at != '.')
            break;
        ++at;
    }
    return version;
}

}

// Compares number by number and not as text: for "5.9" and "5.10" the second parts are 9 and 10,
// so the result is -1, where a text comparison would put "5.10" first. "5.1" and "5.1.0" are
// equal.
int CompareVersionTexts(const std::string& a, const std::string& b)
{
    const VersionNumbers left = ReadVersion(a);
    const VersionNumbers right = ReadVersion(b);
    for (int i = 0; i < 3; ++i)
        if (left.parts[i] != right.parts[i])
            return left.parts[i] < right.parts[i] ? -1 : 1;
    return 0;
}

std::string FormatAnnouncementPath(std::time_t time)
{
    // The path is in UTC and its numbers are not padded: time 0 gives "/hexloft/1970/1/1/0:0:0/".
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::tm parts{};
    gmtime_r(&time, &parts);
    return "/hexloft/" + std::to_string(parts.tm_year + 1900) + "/" + std::to_string(parts.tm_mon + 1) + "/" +
           std::to_string(parts.tm_mday) + "/" + std::to_string(parts.tm_hour) + ":" + std::to_string(parts.tm_min) +
           ":" + std::to_string(parts.tm_sec) + "/";
}

bool IsAnnouncementCheckDue(bool announcementsOn, uint64_t now, uint64_t& lastCheck, uint64_t& lastDelay,
                            std::string& path)
{
    if (!announcementsOn)
        return false;
    // The path is set even when the answer below is false. It carries the time of the first check,
    // which stays as it is once set, while `lastDelay` moves with each check that is due. With a
    // first check at 1000, a call at 87400 is not due (the difference is exactly 86400), and one
    // at 87401 is.
    path = FormatAnnouncementPath(std::time_t(lastCheck != 0 ? lastCheck : now));
    if (lastCheck == 0)
        lastCheck = now;
    else if (now - lastDelay <= 86400)
        return false;
    lastDelay = now;
    return true;
}

// This random id stands until LoadIdentityAndSettings puts the stored or newly stored one in its
// place.
PhostWorkerThread::PhostWorkerThread() : _clientId(NewRandomUuid())
{
}

PhostWorkerThread::~PhostWorkerThread()
{
    Stop();
    // Stop returns at once when the worker is not marked as running, so events queued before a
    // start or after a stop are still here to be freed.
    DeleteQueued();
    std::lock_guard<std::mutex> guard(_csvLock);
    if (_csvLog)
        std::fclose(_csvLog);
    _csvLog = nullptr;
}

void PhostWorkerThread::Log(int level, const std::string& text)
{
    // The console formats again, so a percent sign must survive that.
    std::string escaped;
    // "50%" becomes "50%%", which the console's formatting turns back into "50%". Callers of Log
    // therefore pass plain text and do not escape it themselves.
    for (char c : "STATS: " + text) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    switch (level) {
    case 0: LogDebug(escaped.c_str()); break;
    case 1: LogVerbose(escaped.c_str()); break;
    case 2: LogInfo(escaped.c_str()); break;
    case 3: LogWarning(escaped.c_str()); break;
    default: LogError(escaped.c_str()); break;
    }
}

void PhostWorkerThread::LogFormat(int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The first vsnprintf only measures, and it uses up the argument list it is given, so it gets
    // a copy. The extra byte holds the terminator; a failed measurement (negative length) leaves a
    // buffer of one byte and an empty text.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(size_t(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    Log(level, text.data());
}

std::string PhostWorkerThread::PostAgentText()
{
    return GetApplicationName() + "/" + GetProductVersion() + " (" + GetOSVersionText() + ") ";
}

std::string PhostWorkerThread::ServiceAgentText()
{
    return GetApplicationName() + " " + GetProductVersion() + "/XML";
}

bool PhostWorkerThread::LoadIdentityAndSettings(bool isServer, bool deferred)
{
    _deferred = deferred;
    Uuid stored{};
    // The second read is tried only when the first fails. A new id is adopted only after it has
    // been written; if that fails, the state says so and the thread is not started.
    if (ReadClientId(stored, true) || ReadClientId(stored, false)) {
        _clientId = stored;
    } else {
        const Uuid fresh = NewRandomUuid();
        if (!WriteClientId(fresh)) {
            Log(4, "Could not load or create an UUID\n");
            _state = StateIdentityFailed;
            return false;
        }
        _clientId = fresh;
    }
    if (!ReadRegistryString("Class", _userId))
        _userId.clear();

    std::string csvName = Environment("KVSKU_LOG_OSRIN_STATS_TO_CSV_FILE");
    const size_t slash = csvName.rfind('/');
    const size_t dot = csvName.rfind('.');
    // The suffix goes before the extension, so that a server and a client given the same variable
    // write different files: "/tmp/stats.csv" becomes "/tmp/stats_server.csv". The dot has to come
    // after the last slash; "/tmp.d/stats" opens no log. An existing file is overwritten.
    if (!csvName.empty() && dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        csvName.insert(dot, isServer ? "_server" : "_client");
        std::lock_guard<std::mutex> guard(_csvLock);
        _csvLog = std::fopen(csvName.c_str(), "w");
        if (_csvLog) {
            std::fputs("t,dp,ec,ea,el,ev\n", _csvLog);
            std::fflush(_csvLog);
        }
    }

    ApplyEnvironmentOverrides();
    // With all six settings given by the environment nothing needs downloading, and events can go
    // out as soon as the thread runs. If even one is missing, the thread fetches the document
    // first, and the settings that were given still take precedence there.
    if (!_gaEnable.empty() && !_gaTid.empty() && !_gaUrl.empty() && !_osrinEnable.empty() &&
        !_osrinEventLevel.empty() && !_osrinUrl.empty()) {
        _analyticsEnabled = ParseFlag(_gaEnable);
        _trackingId = _gaTid;
        _analyticsUrl.Parse(_gaUrl);
        _serviceEnabled = ParseFlag(_osrinEnable);
        _eventLevel = ParseFlag(_osrinEventLevel);
        _serviceUrl.Parse(_osrinUrl);
        DisableUnaddressedServices();
        _state = StateConfigured;
    } else {
        _state = StateConfigurationPending;
    }
    // Set before the thread starts, because Run returns at once when it finds the flag false.
    _running = true;
    Start();
    return true;
}

void PhostWorkerThread::ApplyEnvironmentOverrides()
{
    const std::pair<const char*, std::string*> overrides[] = {
        {"KV_OVERRIDE_GA_ENABLE", &_gaEnable},       {"KV_OVERRIDE_GA_TID", &_gaTid},
        {"KV_OVERRIDE_GA_URL", &_gaUrl},             {"KV_OVERRIDE_OSRIN_ENABLE", &_osrinEnable},
        {"KV_OVERRIDE_OSRIN_STATS_ENABLE", &_osrinEventLevel}, {"KV_OVERRIDE_OSRIN_URL", &_osrinUrl},
    };
    // A variable that is set but empty does overwrite the text, yet later code treats an empty
    // text as no override.
    for (const auto& [name, text] : overrides)
        if (std::getenv(name))
            *text = Environment(name);
    if (std::getenv("KV_OVERRIDE_GLVSITE_URL"))
        _siteUrl.Parse(Environment("KV_OVERRIDE_GLVSITE_URL"));
    else if (std::atoi(Environment("KV_USE_STAGING_SERVER").c_str()) != 0)
        _siteUrl.Parse(CORVANE_STATS_STAGING_URL);
    else
        _siteUrl.Parse(CORVANE_STATS_SITE_URL);
}

// Runs after each way of settling the configuration, so that a service without a host, or
// analytics without a tracking id, is switched off instead of being posted to.
void PhostWorkerThread::DisableUnaddressedServices()
{
    if (_trackingId.empty() || _analyticsUrl.host.empty())
        _analyticsEnabled = false;
    if (_serviceUrl.host.empty())
        _serviceEnabled = false;
}

void PhostWorkerThread::Run()
{
    try {
        // A deferred worker sleeps here, before it downloads or sends anything, until Resume or
        // WakeThread sets the flag. Enqueue does not wake it while it is deferred.
        if (_deferred) {
            std::unique_lock<std::mutex> lock(_lock);
            _wakeSignal.wait(lock, [this] { return _wake; });
        }
        if (!_running)
            return;
        if (_state == StateConfigurationPending) {
            // The state changes only when the settings are complete, since DrainQueue takes it as
            // the sign that another thread may dispatch. A failed download also ends in the
            // configured state, with the defaults.
            FetchConfiguration();
            _state = StateConfigured;
        }
        while (_running) {
            TalEvent* event = nullptr;
            {
                std::unique_lock<std::mutex> lock(_lock);
                _wake = false;
                if (_queue.empty()) {
                    // A stop that came after the loop's check set the wake flag cleared above.
                    _wakeSignal.wait(lock, [this] { return _wake || !_running; });
                    // Goes back to the loop's condition, because the wake may have been for a stop
                    // and not for a new event.
                    continue;
                }
                event = _queue.front();
                _queue.pop_front();
                // Set under the same lock as the removal from the queue; otherwise DrainQueue
                // could find the queue empty and take this event for finished while it is still
                // being sent.
                _sending = true;
            }
            // Clears the sending flag on every way out, a throwing dispatch included. It is
            // declared before `owned` and so destroyed after it: the event is already deleted when
            // the flag falls.
            struct Sent
            {
                PhostWorkerThread* worker;
                ~Sent()
                {
                    std::lock_guard<std::mutex> guard(worker->_lock);
                    worker->_sending = false;
                }
            } sent{this};
            std::unique_ptr<TalEvent> owned(event);
            owned->Dispatch(this);
        }
    } catch (...) {
        // A failing step ends the worker quietly; statistics never take the program down.
    }
}

void PhostWorkerThread::FetchConfiguration()
{
    if (_siteUrl.host.empty()) {
        Log(0, "No product web site is configured; the statistics configuration is not downloaded\n");
        ApplyDefaultConfiguration();
        return;
    }
    std::string error;
    const std::string body =
        HttpGet(ServiceAgentText(), _siteUrl.scheme, _siteUrl.host, _siteUrl.port, "/api/v1/stats", error);
    if (!error.empty())
        LogFormat(4, "%s\n", error.c_str());
    // An empty answer counts as a failed send, which brings PostEvent closer to dropping events.
    // Having no site configured, above, does not count.
    if (body.empty()) {
        ++_failures;
        ApplyDefaultConfiguration();
        return;
    }
    ApplyConfigurationDocument(body);
}

void PhostWorkerThread::ApplyConfigurationDocument(const std::string& body)
{
    TiXmlDocument document;
    document.Parse(body.c_str());
    // A document that does not parse, or whose root has another name, is treated like one without
    // a "stats" element: the defaults apply. The version numbers are read separately, so they are
    // kept even when "stats" is missing.
    const TiXmlElement* root = document.Error() ? nullptr : document.RootElement();
    if (root && root->ValueStr() != "statsserver")
        root = nullptr;
    if (const TiXmlElement* version = root ? root->FirstChildElement("version") : nullptr) {
        ChildText(version, "new_beta_version", _betaVersion);
        ChildText(version, "new_release_version", _releaseVersion);
    }
    const TiXmlElement* stats = root ? root->FirstChildElement("stats") : nullptr;
    if (!stats) {
        ApplyDefaultConfiguration();
    } else {
        // A non-empty override always wins over the document.
        auto pick = [&](const std::string& override, const char* element, std::string& text) {
            if (!override.empty()) {
                text = override;
                return true;
            }
            // False means that neither the override nor the document had a value, and the callers
            // below then use their own default.
            return ChildText(stats, element, text);
        };
        std::string text;
        // Silence in the document means on for analytics and for the event level, but off for the
        // service. The analytics address never comes from the document, only from the override or
        // the build.
        _analyticsEnabled = pick(_gaEnable, "ga_enable", text) ? ParseFlag(text) : true;
        _trackingId = pick(_gaTid, "ga_tid", text) ? text : CORVANE_STATS_TRACKING_ID;
        _analyticsUrl.Parse(!_gaUrl.empty() ? _gaUrl : CORVANE_STATS_ANALYTICS_URL);
        _serviceEnabled = pick(_osrinEnable, "osrin_enable", text) ? ParseFlag(text) : false;
        _eventLevel = pick(_osrinEventLevel, "osrin_event_level", text) ? ParseFlag(text) : true;
        if (_serviceEnabled) {
            if (pick(_osrinUrl, "osrin_url", text)) {
                _serviceUrl.Parse(text);
            } else {
                std::string server;
                std::string protocol;
                std::string port;
                if (ChildText(stats, "osrin_server", server) && ChildText(stats, "osrin_protocol", protocol) &&
                    ChildText(stats, "osrin_port", port)) {
                    // Starts from a fresh URL so that no path or port of an earlier one remains.
                    // The scheme is cut at the colon, so "https:" gives "https"; without a colon
                    // the whole text is kept. All three elements are needed, or the service is
                    // switched off.
                    _serviceUrl = ServiceURL();
                    _serviceUrl.host = server;
                    _serviceUrl.scheme = protocol.substr(0, protocol.find(':'));
                    _serviceUrl.port = std::atoi(port.c_str());
                } else {
                    _serviceEnabled = false;
                }
            }
        }
        DisableUnaddressedServices();
    }
    // Called on the thread that fetched the configuration, and also when the defaults had to be
    // used.
    if (!_betaVersion.empty() || !_releaseVersion.empty())
        OnVersionInfo();
}

void PhostWorkerThread::ApplyDefaultConfiguration()
{
    // Analytics stays on unless an override turns it off. The service has no built-in address, so
    // it needs an override for its URL as well as one that enables it.
    if (_gaEnable.empty() || ParseFlag(_gaEnable)) {
        _analyticsEnabled = true;
        _trackingId = !_gaTid.empty() ? _gaTid : CORVANE_STATS_TRACKING_ID;
        _analyticsUrl.Parse(!_gaUrl.empty() ? _gaUrl : CORVANE_STATS_ANALYTICS_URL);
    } else {
        _analyticsEnabled = false;
    }
    _serviceEnabled = ParseFlag(_osrinEnable);
    if (_serviceEnabled && !_osrinUrl.empty()) {
        _serviceUrl.Parse(_osrinUrl);
        _eventLevel = ParseFlag(_osrinEventLevel);
    } else if (_serviceEnabled) {
        _serviceEnabled = false;
        Log(4, "OSRIN disabled (URL not defined)\n");
    }
    DisableUnaddressedServices();
}

void PhostWorkerThread::SetDocumentPath(const char* path)
{
    _documentPath = path ? path : "";
}

bool PhostWorkerThread::PostEvent(TalEvent* event, bool synchronous)
{
    if (!event)
        return false;
    // The event belongs to this method from here on, and each early return frees it. True means
    // that the event was taken, not that it was sent: dropped ones report true as well. Targets
    // outside the tested range pass without the consent and failure checks.
    std::unique_ptr<TalEvent> owned(event);
    const int target = owned->GetTarget();
    if (target >= TalEvent::TargetService && target <= TalEvent::TargetBoth &&
        (!IsCollectingAllowed() || GetFailureCount() > kMaxFailures))
        return true;
    if (synchronous) {
        // Draining first lets earlier events go out before this one, as far as the waiting time
        // allows.
        if (DrainQueue())
            owned->Dispatch(this);
        else
            Log(4, "The statistics configuration has not arrived; an event is dropped\n");
        return true;
    }
    Enqueue(owned.release());
    return true;
}

void PhostWorkerThread::Enqueue(TalEvent* event)
{
    std::lock_guard<std::mutex> guard(_lock);
    _queue.push_back(event);
    // While deferred, events just pile up; Resume wakes the thread for them.
    if (!_deferred) {
        _wake = true;
        _wakeSignal.notify_all();
    }
}

// Gives the worker up to kDrainWaitMs to finish, polling every 100 ms without the lock, which the
// worker needs to take events. Whatever is still queued afterwards is deleted unsent. The result
// tells whether the caller may dispatch on its own thread.
bool PhostWorkerThread::DrainQueue()
{
    const auto start = std::chrono::steady_clock::now();
    const bool serving = _running && !_deferred;
    for (;;) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kDrainWaitMs))
            break;
        {
            std::lock_guard<std::mutex> guard(_lock);
            // Without a serving thread nothing would empty the queue or finish the configuration.
            if (!serving || (_queue.empty() && !_sending && _state != StateConfigurationPending))
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    DeleteQueued();
    // The configuration must not change under a dispatch on this thread.
    return _state != StateConfigurationPending || !serving;
}

void PhostWorkerThread::DeleteQueued()
{
    // The events are moved out under the lock and deleted after it is released, so their
    // destructors do not hold up a thread that is posting.
    std::deque<TalEvent*> dropped;
    {
        std::lock_guard<std::mutex> guard(_lock);
        dropped.swap(_queue);
    }
    for (TalEvent* event : dropped)
        delete event;
}

void PhostWorkerThread::Resume()
{
    // The exchange lets just one call wake the thread; further calls do nothing.
    if (_deferred.exchange(false)) {
        std::lock_guard<std::mutex> guard(_lock);
        _wake = true;
        _wakeSignal.notify_all();
    }
}

void PhostWorkerThread::WakeThread()
{
    // The flag changes under the lock, so a thread that has tested its condition but is not yet
    // waiting cannot miss the signal.
    std::lock_guard<std::mutex> guard(_lock);
    _wake = true;
    _wakeSignal.notify_all();
}

int PhostWorkerThread::Stop()
{
    // Clearing the flag first makes Run end after the event it has in hand. Queued events are
    // dropped, not sent, and a second call finds the flag false and returns 0.
    if (!_running.exchange(false))
        return 0;
    DeleteQueued();
    const int result = SimpleThread::Stop();
    std::lock_guard<std::mutex> guard(_csvLock);
    if (_csvLog)
        std::fclose(_csvLog);
    // Null keeps the destructor from closing the file twice and turns later WriteCsvLine calls
    // into no-ops.
    _csvLog = nullptr;
    return result;
}

// Counts failures in a row: two failures and then a success leave 0.
void PhostWorkerThread::CountSend(bool succeeded)
{
    if (succeeded)
        _failures = 0;
    else
        ++_failures;
}

// The document path carries over from event to event: after one with "dp" set to "/scene", a later
// one without "dp" is sent with "/scene" too, until another names a new path.
void PhostWorkerThread::CompleteFields(Fields& fields)
{
    if (fields.find("t") == fields.end())
        fields["t"] = "event";
    const auto path = fields.find("dp");
    if (path == fields.end()) {
        if (!_documentPath.empty())
            fields["dp"] = _documentPath;
    } else {
        _documentPath = path->second;
    }
}

bool PhostWorkerThread::SendAnalyticsHit(Fields fields)
{
    // Being switched off is not a failure, so this returns before CountSend.
    if (!_analyticsEnabled)
        return false;
    CompleteFields(fields);
    const std::string query =
        BuildHitQuery(_trackingId, UuidToUpperString(_clientId), _userId, CORVANE_STATS_SITE_DOMAIN, fields);
    LogFormat(0, "Send GA event: %s\n", query.c_str());
    TalStatsIO endpoint(this, PostAgentText(), _analyticsUrl.scheme, _analyticsUrl.host, _analyticsUrl.path,
                        _analyticsUrl.port);
    const bool sent = endpoint.Post(query, "", nullptr);
    CountSend(sent);
    return sent;
}

// The caller owns the document; everything linked into it is freed with it. AppendEventElement
// later adds its events to the same root, after the user and app elements.
TiXmlDocument* PhostWorkerThread::BuildServiceDocumentHeader()
{
    auto* document = new TiXmlDocument();
    document->LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    auto* root = new TiXmlElement("glintview");
    document->LinkEndChild(root);
    auto* user = new TiXmlElement("user");
    AddTextElement(user, "uuid", UuidToUpperString(_clientId));
    AddTextElement(user, "user_agent", PostAgentText());
    if (!_userId.empty())
        AddTextElement(user, "uid", _userId);
    root->LinkEndChild(user);
    auto* app = new TiXmlElement("app");
    AddTextElement(app, "name", GetApplicationName());
    AddTextElement(app, "version", GetProductVersion());
    AddTextElement(app, "platform", GetOSVersionText());
    root->LinkEndChild(app);
    return document;
}

void PhostWorkerThread::AppendEventElement(TiXmlDocument& document, const Fields& given, std::string& logText)
{
    // Works on a copy, because the defaults filled in must not reach the caller's map. The CSV
    // line is written here, before PostServiceDocument looks at whether the service is enabled, so
    // the log also shows events that were not sent.
    Fields fields = given;
    CompleteFields(fields);
    auto* event = new TiXmlElement("event");
    AddTextElement(event, "timestamp", std::to_string(std::time(nullptr)));
    for (const auto& [key, value] : fields) {
        if (key.empty() || value.empty())
            continue;
        AddTextElement(event, AttributeNameForKey(key).c_str(), value);
        logText += key + " = " + value + " ";
    }
    document.RootElement()->LinkEndChild(event);
    WriteCsvLine(fields);
}

bool PhostWorkerThread::SendServiceEvent(Fields fields)
{
    std::unique_ptr<TiXmlDocument> document(BuildServiceDocumentHeader());
    std::string logText = ": ";
    AppendEventElement(*document, fields, logText);
    LogFormat(0, "Send OSRIN event%s\n", logText.c_str());
    return PostServiceDocument(*document);
}

bool PhostWorkerThread::SendCompositeServiceEvent(TalOsrinCompositeEvent* event)
{
    // With the event level off, a statistic event is skipped whole and reported as done, unless it
    // is forced. A forced one goes on, but its entries of type "statistic" are still left out one
    // by one below.
    if (!_eventLevel && event->statistic && !event->force) {
        Log(0, "Skipping OSRIN statistics event\n");
        return true;
    }
    std::unique_ptr<TiXmlDocument> document(BuildServiceDocumentHeader());
    std::list<Fields*>& entries = event->Entries();
    while (!entries.empty()) {
        // Each entry is owned from the moment it is taken, so skipped ones are freed as well. They
        // are taken from the back, so the document lists them in the reverse of the list's order,
        // and the event is left empty.
        std::unique_ptr<Fields> entry(entries.back());
        entries.pop_back();
        const auto t = entry->find("t");
        if (!_eventLevel && event->statistic && t != entry->end() && t->second == "statistic") {
            Log(0, "Skipping OSRIN statistics event\n");
            continue;
        }
        std::string logText = ": ";
        AppendEventElement(*document, *entry, logText);
        LogFormat(0, "Send OSRIN event%s\n", logText.c_str());
    }
    return PostServiceDocument(*document);
}

bool PhostWorkerThread::PostServiceDocument(TiXmlDocument& document)
{
    if (!_serviceEnabled)
        return false;
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    // Base64 can contain a plus sign, which a form body would read as a space, so the text is URL
    // encoded on top.
    const std::string body = "s=" + UrlEncode(Base64Encode(printer.Str()), false);
    TalStatsIO endpoint(this, PostAgentText(), _serviceUrl.scheme, _serviceUrl.host, _serviceUrl.path,
                        _serviceUrl.port);
    const bool sent = endpoint.Post("", body, nullptr);
    CountSend(sent);
    return sent;
}

void PhostWorkerThread::WriteCsvLine(const Fields& fields)
{
    std::lock_guard<std::mutex> guard(_csvLock);
    if (!_csvLog)
        return;
    auto field = [&](const char* key) {
        const auto found = fields.find(key);
        return found == fields.end() ? std::string() : found->second;
    };
    // The columns follow the header line written when the log was opened, and a missing field
    // leaves its column empty: "event","","platform","numcpus","",2. The flush keeps the file
    // current while the program runs.
    std::string line;
    for (const char* key : {"t", "dp", "ec", "ea", "el"})
        line += "\"" + field(key) + "\",";
    line += field("ev") + "\n";
    std::fputs(line.c_str(), _csvLog);
    std::fflush(_csvLog);
}

unsigned PhostWorkerThread::FetchNotificationCount()
{
    const std::string path = GetAnnouncementPath();
    if (path.empty() || _siteUrl.host.empty())
        return 0;
    std::string error;
    const std::string body = HttpGet(ServiceAgentText(), _siteUrl.scheme, _siteUrl.host, _siteUrl.port,
                                     UrlEncode("/api/v1/notification" + path, true), error);
    if (!error.empty())
        LogFormat(4, "%s\n", error.c_str());
    // A failed request or an answer that does not start with a number gives 0, the same as having
    // no notifications.
    return unsigned(std::strtoul(body.c_str(), nullptr, 10));
}

std::string PhostWorkerThread::MakeSiteURL(const char* path)
{
    return _siteUrl.ToString(path);
}

void PhostWorkerThread::PostSystemInformation()
{
    if (!IsCollectingAllowed())
        return;
    // The shift turns bytes into MiB: 8589934592 bytes give 8192.
    const std::string memory = std::to_string(GetTotalMemory() >> 20);
    CpuSummary cpu;
    if (QueryCpuSummary(cpu)) {
        PostEvent(new TalStatsEvent("platform", "cputype", cpu.name.c_str(), nullptr, TalEvent::TargetAnalytics),
                  false);
        auto* composite = new TalOsrinCompositeEvent();
        // Forced, so that the event level does not hold it back. Analytics gets the processor's
        // name alone, while the composite event also carries the counts and the memory size.
        composite->force = true;
        composite->AddEntry("event", "platform", "cputype", cpu.name.c_str(), nullptr);
        composite->AddEntry("event", "platform", "numcpus", nullptr, std::to_string(cpu.packages).c_str());
        composite->AddEntry("event", "platform", "numcores", nullptr, std::to_string(cpu.cores).c_str());
        composite->AddEntry("event", "platform", "memory", nullptr, memory.c_str());
        PostEvent(composite, false);
    } else {
        PostEvent(new TalStatsEvent("platform", "memory", nullptr, memory.c_str(), TalEvent::TargetService), false);
    }
}

std::string PhostWorkerThread::BuildLinkQuery(const std::string& prefix, const std::string& productVersion)
{
    // `prefix` must not have a query of its own, since the question mark is added here. The client
    // id goes into the link, and the user id too when there is one.
    std::string query = prefix + "?utm_campaign=glintview_hexloft&utm_source=" + UrlEncode(productVersion, false) +
                        "&utm_medium=link&cid=" + UuidToUpperString(_clientId);
    if (!_userId.empty())
        query += "&uid=" + _userId;
    return query;
}

}
