/*
 * Checks how the statistics worker starts, what it takes from the server and settings, and when it
 * records announcement checks and newer releases. All but the first case build a StatsHarness and
 * pass its server and settings to a Worker through Init. The settings object is shared: a test
 * writes times and switches into it, calls the worker, then reads the outcome back from it.
 */
#include "server/engine/PrismhostSettings.h"
#include "server/engine/tests/PrismhostHarness.h"
#include "server/stats/PhostWorkerThreadImp.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <ctime>

using namespace PrismhostTesting;
using Corvane::Testing::TempDir;

namespace {

// A worker whose downloaded release version a test can set.
class Worker : public TalStats::PhostWorkerThreadImp
{
public:
    void SetReleaseVersion(const std::string& version) { _releaseVersion = version; }
};

// Statistics identity and settings of a fresh user; no address is configured, so nothing is sent.
struct StatsHarness
{
    TempDir home;
    Harness h;
    // Members are destroyed in reverse order: the settings, then the server, then the harness
    // whose parts the server was built from, and the directory last.
    std::unique_ptr<Prismhost> server;
    std::unique_ptr<PrismhostSettings> settings;

    StatsHarness()
    {
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
        // Must come before the settings object is made, because setPath does not affect QSettings
        // objects that already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.Path().c_str());
        QCoreApplication::setOrganizationName(PrismhostSettings::kOrganisation);
        QCoreApplication::setApplicationName(PrismhostSettings::kApplication);
        settings = std::make_unique<PrismhostSettings>();
        server = std::make_unique<Prismhost>(h.Parts());
        EXPECT_TRUE(h.Init(*server, {"--hexloft_session", "1"}));
    }
    // The variable belongs to the whole process, so without this later tests would inherit this
    // harness's path.
    ~StatsHarness() { ::unsetenv("XDG_CONFIG_HOME"); }
};

TEST(StatsWorker, RefusesWithoutAServerAndDropsEventsUntilStarted)
{
    Worker worker;
    EXPECT_FALSE(worker.Init(nullptr, nullptr, "/x"));
    EXPECT_FALSE(worker.PostEvent(new TalStats::TalStatsEvent("c", "a", nullptr, nullptr, 3), false));
}

TEST(StatsWorker, TakesItsTextsFromTheClientAndStartsOnce)
{
    StatsHarness s;
    Worker worker;
    ASSERT_TRUE(worker.Init(s.server.get(), s.settings.get(), "/hexloft/glintview/start"));
    // A second Init is refused even with valid arguments.
    EXPECT_FALSE(worker.Init(s.server.get(), s.settings.get(), "/again"));
    EXPECT_EQ(worker.GetApplicationName(), "Client");
    EXPECT_EQ(worker.GetProductName(), "Hexloft Pro");
    EXPECT_EQ(worker.GetProductVersion(), "1.2.24");
    EXPECT_NE(worker.BuildLinkQuery("https://site/x").find("utm_source=1.2.24"), std::string::npos);
    EXPECT_TRUE(worker.IsCollectingAllowed());
    s.settings->SetCollectStatsOn(false);
    EXPECT_FALSE(worker.IsCollectingAllowed());
    // The first run ever records the announcement check.
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    // The worker reads the clock itself during Init, so the times are compared with five seconds
    // of slack.
    EXPECT_NEAR(static_cast<double>(s.settings->GetLastAnnouncementCheck()), static_cast<double>(now), 5.0);
    EXPECT_NEAR(static_cast<double>(s.settings->GetLastAnnouncementDelay()), static_cast<double>(now), 5.0);
}

TEST(StatsWorker, AnnouncementsAreCheckedAtMostOnceADay)
{
    StatsHarness s;
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    s.settings->SetLastAnnouncementCheck(now - 1000);
    s.settings->SetLastAnnouncementDelay(now - 1000);
    Worker worker;
    ASSERT_TRUE(worker.Init(s.server.get(), s.settings.get(), "/p"));
    EXPECT_EQ(s.settings->GetLastAnnouncementDelay(), now - 1000) << "checked less than a day ago";
    worker.CheckAnnouncements();
    EXPECT_EQ(s.settings->GetLastAnnouncementDelay(), now - 1000);

    // 90000 seconds is just over a day of 86400, so the next check is due; the 1000 seconds used
    // above were not.
    s.settings->SetLastAnnouncementDelay(now - 90000);
    worker.CheckAnnouncements();
    // The worker's time is read after `now`, so it can be equal or later but not earlier.
    EXPECT_GE(s.settings->GetLastAnnouncementDelay(), now);
    EXPECT_EQ(s.settings->GetLastAnnouncementCheck(), now - 1000) << "the user's last look stays";

    s.settings->SetAnnouncementsOn(false);
    // A time this old would make a check due, so only the switch can hold it back.
    s.settings->SetLastAnnouncementDelay(1);
    worker.CheckAnnouncements();
    EXPECT_EQ(s.settings->GetLastAnnouncementDelay(), 1u);
}

TEST(StatsWorker, ANewerReleaseIsNotedInTheSettings)
{
    StatsHarness s;
    Worker worker;
    ASSERT_TRUE(worker.Init(s.server.get(), s.settings.get(), "/p"));
    EXPECT_FALSE(worker.IsNewerVersionAvailable());
    worker.SetReleaseVersion("1.3");
    worker.OnVersionInfo();
    EXPECT_TRUE(worker.IsNewerVersionAvailable());
    EXPECT_EQ(s.settings->GetNewVersionAvailable().toStdString(), "1.3");
    // The release now equals the client's own 1.2.24, which must also clear the 1.3 noted before.
    worker.SetReleaseVersion("1.2.24");
    worker.OnVersionInfo();
    EXPECT_FALSE(worker.IsNewerVersionAvailable());
    EXPECT_TRUE(s.settings->GetNewVersionAvailable().isEmpty());
}

}
