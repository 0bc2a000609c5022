/*
 * Checks which usage events the extension posts, in what order and with which fields, by swapping
 * in a statistics manager that stores its posts in a list instead of queuing them. Tests switch
 * statistics on, drive an API object and then take the list, which empties it, so each look shows
 * what came since the last one. The settings folders point into temporary directories, and the
 * override variables are cleared, to keep the machine's own configuration out. The module's
 * manager is shared by the whole process, so teardown has to switch it off before the next test.
 */
#include "extension/StatManager.h"
#include "extension/VelmRndAPIImp.h"

#include "ServerHarness.h"

#include "platform/os/UserSettings.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

// Compared before and after a session in the test of the default settings, to show that it made no
// socket call.
extern std::atomic<int> gSocketCalls;

using Corvane::Testing::TempDir;
using TalStats::Fields;

namespace {

struct Posted
{
    Fields fields;
    bool synchronous = false;
};

// Guards gPosted, which is also written from outside the test's thread when the server ends a
// connection.
std::mutex gPostedLock;
std::vector<Posted> gPosted;

std::vector<Posted> TakePosted()
{
    std::lock_guard<std::mutex> guard(gPostedLock);
    // Swapping under the lock hands over the events and leaves an empty list in one step, so none
    // is lost or seen twice.
    std::vector<Posted> posted;
    posted.swap(gPosted);
    return posted;
}

// The extension's worker with its posts captured instead of queued.
class CapturingStatManager : public StatManager
{
public:
    explicit CapturingStatManager(bool identityFails) : _identityFails(identityFails) {}

    bool LoadIdentityAndSettings(bool isServer, bool deferred) override
    {
        // When the identity is meant to fail, the real loading is not even tried, so no settings
        // are read or written by it.
        return !_identityFails && StatManager::LoadIdentityAndSettings(isServer, deferred);
    }
    bool PostEvent(TalStats::TalEvent* event, bool synchronous) override
    {
        // Takes over the event and deletes it in either case. Only statistics events have fields
        // to keep; another kind would be dropped without a trace.
        if (auto* stats = dynamic_cast<TalStats::TalStatsEvent*>(event)) {
            std::lock_guard<std::mutex> guard(gPostedLock);
            gPosted.push_back({stats->GetFields(), synchronous});
        }
        delete event;
        return true;
    }

private:
    bool _identityFails;
};

// Turns an event into one line of key=value pairs, each followed by a blank, with (sync) at the
// end for a synchronous post. The fields cd1 and cd2 are left out, since the client's identity in
// cd1 differs from run to run; a test that cares looks them up itself.
std::string Describe(const Posted& posted)
{
    std::string text;
    for (const auto& [key, value] : posted.fields)
        if (key != "cd1" && key != "cd2")
            text += key + "=" + value + " ";
    return text + (posted.synchronous ? "(sync)" : "");
}

std::vector<std::string> Describe(const std::vector<Posted>& posted)
{
    std::vector<std::string> texts;
    for (const Posted& p : posted)
        texts.push_back(Describe(p));
    return texts;
}

class StatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"KV_OVERRIDE_GA_ENABLE", "KV_OVERRIDE_GA_TID", "KV_OVERRIDE_GA_URL",
                                 "KV_OVERRIDE_OSRIN_ENABLE", "KV_OVERRIDE_OSRIN_STATS_ENABLE", "KV_OVERRIDE_OSRIN_URL",
                                 "KV_OVERRIDE_GLVSITE_URL", "KV_USE_STAGING_SERVER", "KVSKU_LOG_OSRIN_STATS_TO_CSV_FILE"})
            ::unsetenv(name);
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", system.Path().c_str(), 1);
        Capture(false);
        // Drops what an earlier test's teardown posted when it switched statistics off.
        TakePosted();
    }
    void TearDown() override
    {
        // Comes first, while the capturing manager is still the one in use. The factory is then
        // reset because it holds a pointer to this fixture, which is about to go.
        ExtensionModule::disable_statistics();
        ExtensionModule::SetStatManagerFactoryForTesting(nullptr);
        ::unsetenv("KV_OVERRIDE_GLVSITE_URL");
    }
    void Capture(bool identityFails)
    {
        // Makes the next enable_statistics build a capturing manager. It has no effect on a
        // manager that already exists, so it has to be called while statistics are off.
        ExtensionModule::SetStatManagerFactoryForTesting([this, identityFails] {
            auto* manager = new CapturingStatManager(identityFails);
            made = manager;
            return manager;
        });
    }

    TempDir home;
    TempDir system;
    // The manager made last, not owned here. It may be used only while statistics are switched on.
    StatManager* made = nullptr;
};

TEST_F(StatisticsTest, AHostSessionWithAViewerSessionPostsItsPageViewsInOrder)
{
    // With nothing switched on there is nothing to end, and the answer is false.
    EXPECT_FALSE(ExtensionModule::disable_statistics());
    ASSERT_TRUE(ExtensionModule::enable_statistics(true));
    EXPECT_TRUE(ExtensionModule::enable_statistics(false)); // the second call finds the first
    EXPECT_TRUE(ExtensionModule::IsStatisticsActive());

    VelmRndAPIImp api;
    // The file does not exist, so the start fails, yet the viewer's start is still posted, as the
    // list below shows.
    EXPECT_FALSE(api.start_server(home.File("no-such-server").c_str(), "")); // the viewer starts anyway
    ASSERT_TRUE(ExtensionModule::disable_statistics());
    EXPECT_FALSE(ExtensionModule::IsStatisticsActive());

    const std::vector<Posted> posted = TakePosted();
    // The platform event says el=pro, from the first call's true; the second call with false
    // changed nothing. Ending the host session closes the open viewer session first, and the last
    // page view alone is synchronous.
    EXPECT_EQ(Describe(posted), (std::vector<std::string>{
                                    "dp=/hexloft/start dt=Hexloft Start t=pageview ",
                                    "ea=hexloft 2015 ec=platform el=pro t=event ",
                                    "dp=/hexloft/glintview/start dt=Glintview Start sc=start t=pageview ",
                                    "dp=/hexloft/glintview/end dt=Glintview End sc=end t=pageview ",
                                    "dp=/hexloft/end dt=Hexloft End t=pageview (sync)",
                                }));
    ASSERT_EQ(posted.size(), 5u);
    // The viewer start names the client by its stored identity.
    const auto stored = Corvane::Os::ReadSettingsValue(Corvane::Os::SettingsScope::User, "Velmora Technologies",
                                                       "Glintview", "Assembly");
    ASSERT_TRUE(stored);
    EXPECT_EQ(posted[2].fields.at("cd1"), *stored);
    EXPECT_EQ(posted[2].fields.count("cd2"), 0u);
    EXPECT_EQ(ExtensionModule::get_client_id(), *stored); // kept after the end

    ASSERT_TRUE(ExtensionModule::enable_statistics(false));
    // The event at index 1 is the platform event, which reads el=make when statistics are enabled
    // with false.
    EXPECT_EQ(Describe(TakePosted())[1], "ea=hexloft 2015 ec=platform el=make t=event ");
}

TEST_F(StatisticsTest, WithoutAnIdentityNothingIsPostedAndTheManagerStays)
{
    Capture(true);
    // The first call reports the failure but leaves the manager in place, so the second one finds
    // it and returns true although still nothing is active. Disabling then has a manager to remove
    // and returns true as well.
    EXPECT_FALSE(ExtensionModule::enable_statistics(true));
    EXPECT_FALSE(ExtensionModule::IsStatisticsActive());
    EXPECT_TRUE(ExtensionModule::enable_statistics(true));
    VelmRndAPIImp api;
    api.start_server(home.File("no-such-server").c_str(), "");
    // Without active statistics the server start is not timed.
    EXPECT_EQ(api.GetServerStartTimeForTesting(), 0);
    EXPECT_EQ(ExtensionModule::get_glv_url("/x"), "");
    EXPECT_TRUE(ExtensionModule::disable_statistics());
    EXPECT_TRUE(TakePosted().empty());
}

TEST_F(StatisticsTest, TheOptOutTurnsCollectingOffForFalseInAnyCaseAndZero)
{
    // The words false in any case and 0 switch collecting off. Other texts, such as no or an empty
    // value, leave it on.
    const std::pair<const char*, bool> cases[] = {
        {"false", false}, {"False", false}, {"FALSE", false}, {"0", false},
        {"true", true},   {"1", true},      {"no", true},     {"", true},
    };
    for (const auto& [value, allowed] : cases) {
        ASSERT_TRUE(Corvane::Os::WriteSettingsValue("Velmora Technologies", "Glintview For Hexloft", "CollectStatsOn",
                                                    value));
        // The manager is made anew for each value, so that it meets the setting just written.
        ASSERT_TRUE(ExtensionModule::enable_statistics(true));
        EXPECT_EQ(made->IsCollectingAllowed(), allowed) << value;
        ExtensionModule::disable_statistics();
    }
    // With the stored settings gone, collecting is allowed: it stays on unless the user has turned
    // it off.
    std::filesystem::remove_all(home.Path() / "Velmora Technologies");
    ASSERT_TRUE(ExtensionModule::enable_statistics(true));
    EXPECT_TRUE(made->IsCollectingAllowed());
}

TEST_F(StatisticsTest, TheSiteLinkCarriesTheCampaignAndEncodedIds)
{
    // A link needs both an active manager and a configured site; when either is missing the result
    // is empty.
    EXPECT_EQ(ExtensionModule::get_glv_url("/hexloft/pricing"), "");
    ASSERT_TRUE(ExtensionModule::enable_statistics(true));
    EXPECT_EQ(ExtensionModule::get_glv_url("/hexloft/pricing"), ""); // no site configured
    ExtensionModule::disable_statistics();

    ::setenv("KV_OVERRIDE_GLVSITE_URL", "https://glintview.example", 1);
    ASSERT_TRUE(Corvane::Os::WriteSettingsValue("Velmora Technologies", "Glintview", "Class", "user 7&x"));
    ASSERT_TRUE(ExtensionModule::enable_statistics(true));
    const std::string cid = ExtensionModule::get_client_id();
    ASSERT_EQ(cid.size(), 36u);
    EXPECT_EQ(ExtensionModule::get_user_id(), "user 7&x");
    // The user id is encoded for a query, with + for the blank and %26 for the ampersand, which
    // would otherwise start a new parameter.
    const std::string query =
        "?utm_campaign=glintview_hexloft&utm_source=1.2.24&utm_medium=link&cid=" + cid + "&uid=user+7%26x";
    EXPECT_EQ(ExtensionModule::get_glv_url("/hexloft/pricing"), "https://glintview.example/hexloft/pricing" + query);
    // The path is encoded too, but its slashes stay. The question mark becomes %3F, so the query
    // appended behind it is the only one.
    EXPECT_EQ(ExtensionModule::get_glv_url("/a b&c?d"), "https://glintview.example/a+b%26c%3Fd" + query);
    ExtensionModule::disable_statistics();
    EXPECT_EQ(ExtensionModule::get_glv_url("/hexloft/pricing"), "");
    // Switching statistics off takes the link away but keeps the ids read before.
    EXPECT_EQ(ExtensionModule::get_user_id(), "user 7&x");
}

TEST_F(StatisticsTest, TimeToConnectIsCountedFromTheServerStartUpToAnHour)
{
    ASSERT_TRUE(ExtensionModule::enable_statistics(true));
    struct Case
    {
        bool startedWithStatistics;
        int64_t after;
        const char* value;
    };
    // 3600 seconds still count, and 3601 are reported as 0. In the last case the server is started
    // while statistics are off, so no start time is known and the 20 seconds give 0 as well.
    const Case cases[] = {{true, 3600, "3600"}, {true, 3601, "0"}, {true, 5, "5"}, {false, 20, "0"}};
    for (const Case& c : cases) {
        GXTesting::RecordingServer server;
        ASSERT_NE(server.port, 0);
        VelmRndAPIImp api;
        GXTesting::PointAt(api, server.port);
        int64_t now = 1'700'000'000;
        // The clock reads now by reference, so adding to the variable below moves the API object's
        // time forward without any waiting.
        api.SetClockForTesting([&now] { return now; });
        if (!c.startedWithStatistics)
            ExtensionModule::disable_statistics();
        api.start_server(home.File("no-such-server").c_str(), "");
        if (!c.startedWithStatistics) {
            ASSERT_TRUE(ExtensionModule::enable_statistics(true));
        }
        now += c.after;
        // Clears the events of enabling and starting, so that the connect event stands alone.
        TakePosted();
        ASSERT_TRUE(api.connect(true));
        const std::vector<Posted> posted = TakePosted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(Describe(posted[0]), std::string("ea=connect ec=glintview el=timeToConnect ev=") + c.value + " t=event ")
            << c.after;
    }
}

TEST_F(StatisticsTest, MenuCommandsPostTheirEventsOnlyWhenTheyGoOut)
{
    ASSERT_TRUE(ExtensionModule::enable_statistics(true));
    VelmRndAPIImp unconnected;
    unconnected.take_picture();
    unconnected.scene_lock();
    TakePosted();

    GXTesting::RecordingServer server;
    ASSERT_NE(server.port, 0);
    VelmRndAPIImp api;
    GXTesting::PointAt(api, server.port);
    ASSERT_TRUE(api.connect(true));
    // Opens the viewer session that the end of the connection closes further down. The start
    // itself fails, which does not matter here.
    api.start_server(home.File("no-such-server").c_str(), "");
    TakePosted();
    EXPECT_TRUE(api.take_picture());
    EXPECT_TRUE(api.keep_on_top());
    EXPECT_TRUE(api.scene_lock());
    EXPECT_TRUE(api.increase_focus_blur());
    EXPECT_TRUE(api.decrease_focus_blur());
    EXPECT_TRUE(api.show_glintview()); // no event
    EXPECT_EQ(Describe(TakePosted()), (std::vector<std::string>{
                                          "ea=shutter ec=menu t=event ",
                                          "ea=pin ec=menu t=event ",
                                          "ea=lock ec=menu t=event ",
                                          "ea=DOF ec=menu el=increase t=event ",
                                          "ea=DOF ec=menu el=decrease t=event ",
                                      }));
    // The server going away ends the viewer session, once.
    server.Close();
    // The end of the connection is noticed on another thread, so the test polls. It looks at the
    // list under the lock without taking it, to leave the event for the check below.
    ASSERT_TRUE(Corvane::Testing::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(gPostedLock);
        return !gPosted.empty();
    }));
    EXPECT_FALSE(made->IsViewerSessionOpen());
    EXPECT_EQ(Describe(TakePosted()),
              std::vector<std::string>{"dp=/hexloft/glintview/end dt=Glintview End sc=end t=pageview "});
    // The session has already ended with the connection, so closing now posts no second end.
    api.close();
    EXPECT_TRUE(TakePosted().empty());
}

// The viewer session ends with the server's end of the connection; the script's own close, and
// its release of a connected object, post nothing (the session then ends with the host session).
TEST_F(StatisticsTest, TheScriptsOwnCloseAndReleasePostNothing)
{
    ASSERT_TRUE(ExtensionModule::enable_statistics(true));
    // The first pass closes and then releases; the second releases while still connected. The
    // object is made with new and given up through release, so there is no delete.
    for (const bool release : {false, true}) {
        GXTesting::RecordingServer server;
        ASSERT_NE(server.port, 0);
        auto* api = new VelmRndAPIImp();
        GXTesting::PointAt(*api, server.port);
        api->start_server(home.File("no-such-server").c_str(), "");
        ASSERT_TRUE(api->connect(true));
        TakePosted();
        if (!release) {
            EXPECT_TRUE(api->close());
        }
        api->release();
        EXPECT_TRUE(TakePosted().empty()) << release;
        EXPECT_TRUE(made->IsViewerSessionOpen()) << release;
    }
    ASSERT_TRUE(ExtensionModule::disable_statistics());
    // Both passes left the same viewer session open, so its end appears once, ahead of the host's.
    EXPECT_EQ(Describe(TakePosted()), (std::vector<std::string>{
                                          "dp=/hexloft/glintview/end dt=Glintview End sc=end t=pageview ",
                                          "dp=/hexloft/end dt=Hexloft End t=pageview (sync)",
                                      }));
}

// With the build's default settings (no addresses) the worker contacts nobody.
TEST_F(StatisticsTest, DefaultBuildSettingsSendNothing)
{
    // With no factory set the module makes its ordinary manager, so real posting is what is being
    // tested here.
    ExtensionModule::SetStatManagerFactoryForTesting(nullptr);
    const int before = gSocketCalls.load();
    ASSERT_TRUE(ExtensionModule::enable_statistics(true));
    VelmRndAPIImp api;
    api.start_server(home.File("no-such-server").c_str(), "");
    // Called directly, as no server is connected; it takes the path that posts the viewer's end.
    api.OnConnectionClosed();
    ASSERT_TRUE(ExtensionModule::disable_statistics());
    EXPECT_EQ(gSocketCalls.load(), before);
}

TEST(ModuleTest, VersionTexts)
{
    EXPECT_EQ(ExtensionModule::version(), "1.2.24");
    // Asked twice, because the second answer has to be the same text as the first.
    EXPECT_EQ(ExtensionModule::version_info(), "Glintview For Hexloft 2015 Version 1.2.24");
    EXPECT_EQ(ExtensionModule::version_info(), "Glintview For Hexloft 2015 Version 1.2.24");
}

}
