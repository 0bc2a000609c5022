/*
 * Runs the statistics worker from start to stop against a loopback HTTP server and checks what it
 * sends, drops, logs and stores. The fixture points the configuration folders at temporary ones
 * and steers the worker through environment variables, which must be set before the worker loads
 * its settings. Loading finds or creates the client identity and then takes the configuration from
 * overrides or from a download. Events posted afterwards pass the gates and are sent on the
 * worker's thread, or before PostEvent returns when posted synchronously. The tests then compare
 * the server's recorded requests with the expected text.
 */
#include "server/shared/PhostWorkerThread.h"

#include "LoopbackHttpServer.h"
#include "RpcTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Incremented by the test program's own socket function, which then calls the real one.
extern std::atomic<int> gSocketCalls;

using namespace TalStats;
using TalStats::Testing::LoopbackHttpServer;
using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WaitUntil;

namespace {

// Cleared before and after each test, so neither the caller's environment nor an earlier test can
// steer the worker.
const char* const kVariables[] = {
    "KV_OVERRIDE_GA_ENABLE",  "KV_OVERRIDE_GA_TID",          "KV_OVERRIDE_GA_URL",
    "KV_OVERRIDE_OSRIN_ENABLE", "KV_OVERRIDE_OSRIN_STATS_ENABLE", "KV_OVERRIDE_OSRIN_URL",
    "KV_OVERRIDE_GLVSITE_URL", "KV_USE_STAGING_SERVER",       "KVSKU_LOG_OSRIN_STATS_TO_CSV_FILE",
};

// The worker as a host program would derive it: fixed texts, a switchable opt-in, a recorded log.
class TestWorker : public PhostWorkerThread
{
public:
    // The thread has to end while this class is still whole: it calls the overrides below and uses
    // the log and its mutex. By the time a base destructor runs, those are gone.
    ~TestWorker() override { Stop(); }

    std::string GetApplicationName() override { return "Glintview For Hexloft 2015"; }
    std::string GetProductName() override { return "Glintview For Hexloft"; }
    std::string GetProductVersion() override { return "1.2.24"; }
    bool IsCollectingAllowed() override { return collecting; }
    void OnVersionInfo() override { versionInfo = true; }
    std::string GetAnnouncementPath() override { return announcementPath; }
    void OnNewAnnouncements(unsigned count) override { announcements = count; }
    void LogDebug(const char* text) override { _Keep(text); }
    void LogError(const char* text) override { _Keep(text); }

    // Looks for a part of a line, under the lock because the worker's thread may be adding lines
    // at the same moment.
    bool Logged(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(_logLock);
        for (const std::string& line : _log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Atomic because the test and the worker's thread both use these while the worker runs.
    std::atomic<bool> collecting{true};
    std::atomic<bool> versionInfo{false};
    std::atomic<unsigned> announcements{0};
    // Has neither lock nor atomic access, so a test must set it before the worker is loaded and
    // started.
    std::string announcementPath;

private:
    void _Keep(const char* text)
    {
        std::lock_guard<std::mutex> guard(_logLock);
        _log.push_back(text);
    }

    std::mutex _logLock;
    std::vector<std::string> _log;
};

// Counts its dispatches, so that a test sees which events got through the gates.
class CountedEvent : public TalStatsEvent
{
public:
    // Keeps a reference, so the counter has to outlive the event, including one still waiting in
    // the queue.
    CountedEvent(std::atomic<int>& count, int target) : TalStatsEvent("c", "a", nullptr, nullptr, target), _count(count)
    {
    }
    void Dispatch(PhostWorkerThread*) override { ++_count; }

private:
    std::atomic<int>& _count;
};

// Undoes the form encoding in one pass, so decoded characters are not looked at again: "a%2Bb+c"
// gives "a+b c". A percent sign without two characters after it is copied as it is; two characters
// that start no hexadecimal number make stoi throw.
std::string UrlDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Decodes into a buffer as long as the input, which is more than the three bytes per four
// characters needed, and then cuts it to the real length. A decoding error gives an empty string.
std::string Base64Decode(const std::string& text)
{
    std::string out(text.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    // The decoder counts the padding as zero bytes.
    const size_t padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
    // For "YWI=" the decoder reports 3 bytes and the padding is 1, which leaves the 2 bytes of
    // "ab". Capping the padding at the length keeps the unsigned subtraction from wrapping, for
    // example on input made of equals signs alone.
    out.resize(size_t(length < 0 ? 0 : length) - std::min(padding, size_t(length < 0 ? 0 : length)));
    return out;
}

class StatsWorkerTest : public ::testing::Test
{
protected:
    // With both configuration folders redirected, a test neither reads nor replaces the identity
    // of the user who runs it.
    void SetUp() override
    {
        for (const char* name : kVariables)
            ::unsetenv(name);
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", system.Path().c_str(), 1);
    }
    // Workers are local to the test bodies, so their threads have ended before the environment is
    // changed here.
    void TearDown() override
    {
        for (const char* name : kVariables)
            ::unsetenv(name);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CONFIG_DIRS");
    }

    // Every address points at the loopback server; nothing is downloaded.
    void OverrideAll(const std::string& gaEnable, const std::string& osrinUrl, const std::string& eventLevel = "1")
    {
        ::setenv("KV_OVERRIDE_GA_ENABLE", gaEnable.c_str(), 1);
        ::setenv("KV_OVERRIDE_GA_TID", "UA-12345678-1", 1);
        ::setenv("KV_OVERRIDE_GA_URL", http.Url("/collect").c_str(), 1);
        ::setenv("KV_OVERRIDE_OSRIN_ENABLE", "1", 1);
        ::setenv("KV_OVERRIDE_OSRIN_STATS_ENABLE", eventLevel.c_str(), 1);
        ::setenv("KV_OVERRIDE_OSRIN_URL", osrinUrl.c_str(), 1);
    }

    // The statistics document of a service post, with its timestamps made "T".
    static std::string Document(const LoopbackHttpServer::Request& post)
    {
        // The body is a form field "s" whose value is Base64 text, URL-encoded because Base64 uses
        // plus, slash and equals signs. Decoding therefore goes in the opposite order: URL first,
        // Base64 second.
        EXPECT_EQ(post.body.rfind("s=", 0), 0u);
        const std::string xml = Base64Decode(UrlDecode(post.body.substr(2)));
        return std::regex_replace(xml, std::regex("<timestamp>[0-9]+</timestamp>"), "<timestamp>T</timestamp>");
    }

    TempDir home;
    TempDir system;
    LoopbackHttpServer http;
};

TEST_F(StatsWorkerTest, DownloadsItsConfigurationThenSendsBothKinds)
{
    ::setenv("KV_OVERRIDE_GLVSITE_URL", http.Url().c_str(), 1);
    ::setenv("KV_OVERRIDE_GA_URL", http.Url("/collect").c_str(), 1);
    http.SetResponse("/api/v1/stats", "<statsserver><version><new_release_version>1.3</new_release_version>"
                                      "</version><stats><ga_enable>1</ga_enable><ga_tid>UA-87654321-2</ga_tid>"
                                      "<osrin_enable>1</osrin_enable><osrin_url>" +
                                          http.Url("/osrin") + "</osrin_url></stats></statsserver>");
    TestWorker worker;
    worker.SetDocumentPath("/hexloft/glintview/start");
    ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
    ASSERT_TRUE(http.WaitForRequests(1));
    // The download runs on the worker's thread, and the server sees the request before the answer
    // has been read. The values checked below are settled once the state says configured.
    ASSERT_TRUE(WaitUntil([&] { return worker.GetConfigurationState() == PhostWorkerThread::StateConfigured; }));
    const auto get = http.Requests()[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.target, "/api/v1/stats");
    EXPECT_EQ(get.Header("User-Agent"), "Glintview For Hexloft 2015 1.2.24/XML");
    EXPECT_TRUE(worker.versionInfo);
    EXPECT_EQ(worker.GetReleaseVersion(), "1.3");
    EXPECT_EQ(worker.GetTrackingId(), "UA-87654321-2");
    EXPECT_TRUE(worker.IsAnalyticsEnabled());
    EXPECT_TRUE(worker.IsServiceEnabled());

    worker.PostEvent(new TalStatsEvent("render", "start", "big scene", "5", TalEvent::TargetBoth), false);
    // One event for both targets makes two requests. With the configuration download before them
    // that is three: the analytics hit at index 1 and the service post at index 2.
    ASSERT_TRUE(http.WaitForRequests(3));
    const std::string client = UuidToUpperString(*worker.GetClientId());
    const auto hit = http.Requests()[1];
    EXPECT_EQ(hit.method, "POST");
    // The hit carries its data in the query and leaves the body empty. The event's fields follow
    // the common ones in key order, with the space in the label sent as a plus sign.
    EXPECT_EQ(hit.target, "/collect?v=1&tid=UA-87654321-2&cid=" + client +
                              "&dh=&dp=%2Fhexloft%2Fglintview%2Fstart&ea=start&ec=render&el=big+scene&ev=5&t=event");
    EXPECT_EQ(hit.body, "");
    const auto post = http.Requests()[2];
    EXPECT_EQ(post.target, "/osrin");
    EXPECT_EQ(post.Header("Content-Type"), "application/x-www-form-urlencoded");
    const std::string agent = "Glintview For Hexloft 2015/1.2.24 (" + GetOSVersionText() + ") ";
    EXPECT_EQ(post.Header("User-Agent"), agent);
    // The same event as XML, with the short keys written out as element names, such as "dp" as
    // documentPath. The client id must match the one in the analytics hit.
    EXPECT_EQ(Document(post), "<?xml version=\"1.0\" ?>\n"
                              "<glintview>\n"
                              "    <user>\n"
                              "        <uuid>" + client + "</uuid>\n"
                              "        <user_agent>" + agent + "</user_agent>\n"
                              "    </user>\n"
                              "    <app>\n"
                              "        <name>Glintview For Hexloft 2015</name>\n"
                              "        <version>1.2.24</version>\n"
                              "        <platform>" + GetOSVersionText() + "</platform>\n"
                              "    </app>\n"
                              "    <event>\n"
                              "        <timestamp>T</timestamp>\n"
                              "        <documentPath>/hexloft/glintview/start</documentPath>\n"
                              "        <action>start</action>\n"
                              "        <category>render</category>\n"
                              "        <label>big scene</label>\n"
                              "        <value>5</value>\n"
                              "        <ht>event</ht>\n"
                              "    </event>\n"
                              "</glintview>\n");
    EXPECT_EQ(worker.GetFailureCount(), 0u);
}

TEST_F(StatsWorkerTest, AnnouncementCheckAsksTheSiteWithTheEncodedPath)
{
    ::setenv("KV_OVERRIDE_GLVSITE_URL", http.Url().c_str(), 1);
    // The count is taken from the number at the start of the answer, so this text reports 4.
    http.SetResponse("/api/v1/notification", "4 new");
    TestWorker worker;
    worker.announcementPath = FormatAnnouncementPath(std::time_t(1765699503));
    worker.collecting = false; // the announcement check is no statistics event
    ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
    worker.PostEvent(new TalAnnouncementEvent(), false);
    ASSERT_TRUE(WaitUntil([&] { return worker.announcements == 4u; }));
    const auto requests = http.Requests();
    // The first request is the one for the configuration. The server has no document for it, and
    // the announcement check still goes out.
    ASSERT_EQ(requests.size(), 2u);
    // The path is encoded with its slashes kept, so 8:5:3 arrives as 8%3A5%3A3 while the folders
    // stay separate.
    EXPECT_EQ(requests[1].target, "/api/v1/notification/hexloft/2025/12/14/8%3A5%3A3/");
    EXPECT_EQ(requests[1].Header("User-Agent"), "Glintview For Hexloft 2015 1.2.24/XML");
}

// A stop that comes while the worker finishes an event must not be lost: the worker goes back to
// wait for the next one only while it is still meant to run. A lost stop hangs Stop (the worker's
// wait has no time limit), so what counts is that Stop returns with the thread ended, not how
// soon: on a loaded machine the thread may take longer than Stop's second to get the processor.
TEST_F(StatsWorkerTest, AStopWhileAnEventFinishesEndsTheWorker)
{
    ::setenv("KV_OVERRIDE_GLVSITE_URL", http.Url().c_str(), 1);
    // The window between the end of a dispatch and the next wait is tiny, so many cycles are
    // needed to give a stop the chance to fall into it.
    for (int i = 0; i < 300; ++i) {
        // Declared before the worker so that it is destroyed after it; the event increments this
        // counter on the worker's thread.
        std::atomic<int> dispatched{0};
        TestWorker worker;
        worker.collecting = false; // the announcement target is no statistics event
        ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
        ASSERT_TRUE(worker.PostEvent(new CountedEvent(dispatched, TalEvent::TargetAnnouncement), false));
        ASSERT_TRUE(WaitUntil([&] { return dispatched == 1; }));
        worker.Stop();
        EXPECT_EQ(worker.GetState(), Corvane::SimpleThread::StateFinished) << "cycle " << i;
    }
}

// A synchronous post (the host session's end) comes after the event the worker is still sending,
// not only after those still queued: the service hears the viewer's end before the host's.
TEST_F(StatsWorkerTest, ASynchronousPostWaitsForTheEventBeingSent)
{
    ::setenv("KV_OVERRIDE_GLVSITE_URL", http.Url().c_str(), 1);
    // Records the order of dispatches and can be held inside one. The flag works both ways:
    // Dispatch sets it to tell the test that it has begun, then waits until the test clears it. A
    // null flag means no holding.
    struct Recorded : TalStatsEvent
    {
        Recorded(std::vector<std::string>& order, std::mutex& lock, std::string name, std::atomic<bool>* hold)
            : TalStatsEvent("c", "a", nullptr, nullptr, TalEvent::TargetAnnouncement), order(order), lock(lock),
              name(std::move(name)), hold(hold)
        {
        }
        void Dispatch(PhostWorkerThread*) override
        {
            if (hold) {
                *hold = true;
                while (*hold)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(name);
        }
        std::vector<std::string>& order;
        std::mutex& lock;
        std::string name;
        std::atomic<bool>* hold;
    };
    std::vector<std::string> order;
    std::mutex lock;
    std::atomic<bool> sending{false};
    TestWorker worker;
    // Statistics are off, yet both events get through because their target is the announcement
    // one.
    worker.collecting = false;
    ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
    ASSERT_TRUE(worker.PostEvent(new Recorded(order, lock, "queued", &sending), false));
    ASSERT_TRUE(WaitUntil([&] { return sending.load(); })) << "the worker took the event";
    // Posted from a second thread because the call is expected to block until the held event is
    // done. On the test's own thread, nothing would be left to clear the flag.
    std::thread end([&] { worker.PostEvent(new Recorded(order, lock, "synchronous", nullptr), true); });
    // Long enough for a post that does not wait to have sent its event.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sending = false;
    // Joining before the comparison makes sure that the synchronous post has returned and its name
    // is in the list.
    end.join();
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "synchronous"}));
}

TEST_F(StatsWorkerTest, GatesAndTheThreeFailureLimit)
{
    // Nothing listens on this port, so each service post fails at once without any outside host
    // being involved.
    const uint16_t closed = Corvane::RemoteAPI::Testing::UnusedLoopbackPort();
    OverrideAll("0", "http://127.0.0.1:" + std::to_string(closed) + "/osrin");
    TestWorker worker;
    ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
    // The overrides supply the whole configuration, so the state is final when loading returns and
    // no polling is needed.
    EXPECT_EQ(worker.GetConfigurationState(), PhostWorkerThread::StateConfigured);
    EXPECT_FALSE(worker.IsAnalyticsEnabled());

    std::atomic<int> dispatched{0};
    worker.collecting = false;
    // PostEvent returns true for an event that a gate drops as well, so the dispatch count, not
    // the result, shows what happened.
    EXPECT_TRUE(worker.PostEvent(new CountedEvent(dispatched, TalEvent::TargetBoth), true));
    EXPECT_EQ(dispatched, 0);
    worker.collecting = true;

    // Synchronous posts make each failure visible as soon as the call returns, so the count can be
    // checked step by step: 1, 2, 3.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(worker.PostEvent(new TalStatsEvent("c", "a", nullptr, nullptr, TalEvent::TargetService), true));
        EXPECT_EQ(worker.GetFailureCount(), unsigned(i));
    }
    EXPECT_TRUE(worker.Logged("STATS: HTTP Error. Cannot connect to 127.0.0.1"));
    // Collecting is allowed again, so what stops this service event is the limit reached by the
    // three failures above.
    EXPECT_TRUE(worker.PostEvent(new CountedEvent(dispatched, TalEvent::TargetService), true));
    EXPECT_TRUE(worker.PostEvent(new CountedEvent(dispatched, TalEvent::TargetAnalytics), false));
    EXPECT_EQ(dispatched, 0);
    // The announcement check passes every gate.
    struct CountedAnnouncement : TalAnnouncementEvent
    {
        explicit CountedAnnouncement(std::atomic<int>& count) : count(count) {}
        void Dispatch(PhostWorkerThread*) override { ++count; }
        std::atomic<int>& count;
    };
    worker.collecting = false;
    EXPECT_TRUE(worker.PostEvent(new CountedAnnouncement(dispatched), true));
    // Collecting is off and the failure limit has been reached, and still this one is dispatched.
    // A synchronous post also comes after queued events, so a count of exactly 1 shows that the
    // analytics event above was dropped too.
    EXPECT_EQ(dispatched, 1);
}

TEST_F(StatsWorkerTest, CompositeEventsFollowTheEventLevel)
{
    // The last argument sets the event level to 0 while the service itself stays enabled.
    OverrideAll("0", http.Url("/osrin"), "0");
    TestWorker worker;
    ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
    EXPECT_FALSE(worker.GetEventLevel());

    // Marked as a statistic and not forced, so the event level stops it as a whole: the skip is
    // logged and nothing is sent.
    auto* statistics = new TalOsrinCompositeEvent();
    statistics->statistic = true;
    statistics->AddEntry("statistic", "scene_stats_current", "sync_end", "primitives", "3");
    worker.PostEvent(statistics, true);
    EXPECT_TRUE(worker.Logged("STATS: Skipping OSRIN statistics event"));
    EXPECT_EQ(http.Requests().size(), 0u);

    auto* forced = new TalOsrinCompositeEvent();
    forced->statistic = true;
    // Forcing gets the event past the level, but its entries are still filtered one by one: the
    // two of kind "event" are sent and the one of kind "statistic" is not.
    forced->force = true;
    forced->AddEntry("event", "platform", "numcpus", nullptr, "1");
    forced->AddEntry("statistic", "platform", "skipped", nullptr, "2");
    forced->AddEntry("event", "platform", "numcores", nullptr, "8");
    worker.PostEvent(forced, true);
    ASSERT_TRUE(http.WaitForRequests(1));
    const std::string document = Document(http.Requests()[0]);
    // Entries go out last first; the statistic entry is dropped.
    const size_t cores = document.find("<action>numcores</action>");
    const size_t cpus = document.find("<action>numcpus</action>");
    EXPECT_NE(cores, std::string::npos);
    EXPECT_NE(cpus, std::string::npos);
    // The cores entry was added after the processors entry, so reverse order puts it first in the
    // document.
    EXPECT_LT(cores, cpus);
    EXPECT_EQ(document.find("skipped"), std::string::npos);
}

// A single statistics override does not replace the download. The document asks for level 1 and
// the override turns it to 0, while the service switch and address still come from the document.
TEST_F(StatsWorkerTest, StatsEnableOverrideAloneOnlyTurnsTheEventLevelOff)
{
    ::setenv("KV_OVERRIDE_GLVSITE_URL", http.Url().c_str(), 1);
    ::setenv("KV_OVERRIDE_OSRIN_STATS_ENABLE", "0", 1);
    http.SetResponse("/api/v1/stats", "<statsserver><stats><osrin_enable>1</osrin_enable><osrin_event_level>1"
                                      "</osrin_event_level><osrin_server>127.0.0.1</osrin_server><osrin_protocol>"
                                      "http:</osrin_protocol><osrin_port>" +
                                          std::to_string(http.Port()) + "</osrin_port></stats></statsserver>");
    TestWorker worker;
    ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
    ASSERT_TRUE(WaitUntil([&] { return worker.GetConfigurationState() == PhostWorkerThread::StateConfigured; }));
    EXPECT_FALSE(worker.GetEventLevel());
    EXPECT_TRUE(worker.IsServiceEnabled());
    // The address is put together from separate server, protocol and port elements. The protocol
    // comes with its colon, and the path missing from the document becomes "/".
    EXPECT_EQ(worker.GetServiceUrl().ToString(), http.Url("/"));
    EXPECT_FALSE(worker.IsAnalyticsEnabled()); // no endpoint or identifier in this build
}

TEST_F(StatsWorkerTest, CsvLogOfServiceEvents)
{
    // The service address must work here because both events are also sent; analytics is off, so
    // the second event, meant for both targets, reaches just the service.
    OverrideAll("0", http.Url("/osrin"));
    ::setenv("KVSKU_LOG_OSRIN_STATS_TO_CSV_FILE", home.File("stats.csv").c_str(), 1);
    {
        TestWorker worker;
        ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
        worker.PostEvent(new TalStatsEvent("render", "start", "a label", "7", TalEvent::TargetService), true);
        worker.PostEvent(new TalStatsEvent("render", "stop", nullptr, nullptr, TalEvent::TargetBoth), true);
    }
    // The worker's scope has ended, so the file is read after its last write. The name gets
    // "_server" before its extension: stats.csv becomes stats_server.csv. Texts are quoted, the
    // value is not, and a null label or value leaves its column empty.
    EXPECT_EQ(ReadFileText(home.File("stats_server.csv")),
              "t,dp,ec,ea,el,ev\n\"event\",\"\",\"render\",\"start\",\"a label\",7\n"
              "\"event\",\"\",\"render\",\"stop\",\"\",\n");

    ::setenv("KVSKU_LOG_OSRIN_STATS_TO_CSV_FILE", home.File("nodot").c_str(), 1);
    {
        TestWorker worker;
        ASSERT_TRUE(worker.LoadIdentityAndSettings(false, false));
    }
    // A name without a dot offers no place for the suffix, and no log file is created under either
    // of these names.
    EXPECT_FALSE(std::filesystem::exists(home.File("nodot")));
    EXPECT_FALSE(std::filesystem::exists(home.File("nodot_client")));
}

// Three workers load in turn: the first creates an id and stores it in the user's folder, the
// second must read the same one back. The third finds an installation-wide id as well, which wins
// although the user's file still holds the first.
TEST_F(StatsWorkerTest, IdentityPersistsAcrossRuns)
{
    std::string first;
    {
        TestWorker worker;
        ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
        first = UuidToUpperString(*worker.GetClientId());
    }
    TestWorker again;
    ASSERT_TRUE(again.LoadIdentityAndSettings(true, false));
    EXPECT_EQ(UuidToUpperString(*again.GetClientId()), first);
    EXPECT_NE(ReadFileText(home.File("Velmora Technologies/Glintview.conf")).find("Assembly=" + first),
              std::string::npos);

    // An installation-wide id comes first.
    std::filesystem::create_directories(system.Path() / "Velmora Technologies");
    Corvane::Testing::WriteFileText((system.Path() / "Velmora Technologies/Glintview.conf").string(),
                                    "[General]\nAssembly=11111111-2222-4333-8444-555555555555\n");
    TestWorker installed;
    ASSERT_TRUE(installed.LoadIdentityAndSettings(true, false));
    EXPECT_EQ(UuidToUpperString(*installed.GetClientId()), "11111111-2222-4333-8444-555555555555");
}

TEST_F(StatsWorkerTest, WithoutAWritableIdentityNothingStarts)
{
    // A regular file stands where the configuration folder should be, so no folder can be created
    // below it. Unlike removed write permission, this also stops a privileged user.
    const std::string blocked = home.File("blocked");
    Corvane::Testing::WriteFileText(blocked, "a file where a folder should be");
    ::setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    TestWorker worker;
    EXPECT_FALSE(worker.LoadIdentityAndSettings(true, false));
    EXPECT_EQ(worker.GetConfigurationState(), PhostWorkerThread::StateIdentityFailed);
    // Loading fails before the thread is started, so the worker is still idle and there is nothing
    // to stop.
    EXPECT_EQ(worker.GetState(), Corvane::SimpleThread::StateIdle);
    EXPECT_TRUE(worker.Logged("STATS: Could not load or create an UUID"));
}

TEST_F(StatsWorkerTest, WithTheDefaultBuildSettingsAFullRunOpensNoSocket)
{
    // The fixture's server already exists at this point, so its own sockets are in the starting
    // value and the difference shows what was opened during the run.
    const int before = gSocketCalls;
    {
        TestWorker worker;
        worker.announcementPath = FormatAnnouncementPath(std::time(nullptr));
        ASSERT_TRUE(worker.LoadIdentityAndSettings(true, true));
        worker.Resume();
        worker.PostSystemInformation();
        worker.PostEvent(new TalStatsEvent("glintview", "started", nullptr, nullptr, TalEvent::TargetBoth), false);
        worker.PostEvent(new TalAnnouncementEvent(), false);
        auto* composite = new TalOsrinCompositeEvent();
        // Without forcing, a low event level could drop this event early and the run would prove
        // less.
        composite->force = true;
        composite->AddEntry("event", "scene", "x", nullptr, "1");
        worker.PostEvent(composite, false);
        // Posted synchronously, so it returns after the queued events have been handled and the
        // checks below see the result of the whole run.
        worker.PostEvent(new TalStatsEvent("glintview", "closed", nullptr, nullptr, TalEvent::TargetBoth), true);
        EXPECT_EQ(worker.GetConfigurationState(), PhostWorkerThread::StateConfigured);
        EXPECT_FALSE(worker.IsAnalyticsEnabled());
        EXPECT_FALSE(worker.IsServiceEnabled());
        EXPECT_EQ(worker.GetFailureCount(), 0u);
        // With no site configured the host is empty, which leaves three slashes in a row.
        EXPECT_EQ(worker.MakeSiteURL("/x"), "http:///x");
    }
    // Read after the worker's scope has ended, so its thread can no longer add to the count.
    EXPECT_EQ(gSocketCalls - before, 0);
    EXPECT_EQ(http.Requests().size(), 0u);
}

TEST_F(StatsWorkerTest, SystemInformationAndLinkQuery)
{
    OverrideAll("1", http.Url("/osrin"));
    TestWorker worker;
    ASSERT_TRUE(worker.LoadIdentityAndSettings(true, false));
    worker.PostSystemInformation();
    // System information takes two requests: a hit for the processor type and one service document
    // that holds all four actions.
    ASSERT_TRUE(http.WaitForRequests(2));
    const auto requests = http.Requests();
    EXPECT_EQ(requests[0].target.rfind("/collect?v=1&tid=UA-12345678-1&cid=", 0), 0u);
    EXPECT_NE(requests[0].target.find("&ea=cputype&ec=platform&el="), std::string::npos);
    const std::string document = Document(requests[1]);
    for (const char* action : {"cputype", "numcpus", "numcores", "memory"})
        EXPECT_NE(document.find(std::string("<action>") + action + "</action>"), std::string::npos) << action;

    const std::string client = UuidToUpperString(*worker.GetClientId());
    EXPECT_EQ(worker.BuildLinkQuery("https://site/x", "1.2.24"),
              "https://site/x?utm_campaign=glintview_hexloft&utm_source=1.2.24&utm_medium=link&cid=" + client);

    worker.collecting = false;
    worker.PostSystemInformation();
    // Gives an unwanted request time to arrive; checking at once could pass before the worker had
    // sent it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(http.Requests().size(), 2u);
}

}
