/*
 * Checks the scene counters with their marks, the change-event counters, and the two ways they
 * leave the object: posted statistics and printed tables. The posting test gives SceneChangeStats
 * a fake worker that keeps each event so its entries can be read back; the printing test has no
 * worker and hooks a recording console into the shared one. Steps within a test build on each
 * other, so reordering them changes the expected numbers.
 */
#include "server/stats/PhStats.h"
#include "server/stats/SceneChangeStats.h"

#include "server/shared/TalEvents.h"

#include "core/IMgrConsole.h"
#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace TalStats;

namespace {

class RecordingStats : public PhStats
{
public:
    bool Init(IPrismhost*, IPrismhostSettings*, const char*) override { return true; }
    bool IsCollectingAllowed() override { return collecting; }
    bool PostEvent(TalEvent* event, bool synchronous) override
    {
        // The recorder takes ownership of the event. The downcast is unchecked, so this fake suits
        // only tests whose events are all TalOsrinCompositeEvent.
        posted.emplace_back(static_cast<TalOsrinCompositeEvent*>(event));
        synchronousPosts += synchronous ? 1 : 0;
        return true;
    }
    bool IsNewerVersionAvailable() override { return false; }
    std::string BuildLinkQuery(const char*) override { return {}; }
    std::string GetSiteURL(const char*, bool) override { return {}; }

    bool collecting = true;
    int synchronousPosts = 0;
    std::vector<std::unique_ptr<TalOsrinCompositeEvent>> posted;
};

TEST(SceneChangeStatsTest, CountersKeepTheirMarks)
{
    SceneChangeStats stats;
    stats.AddSceneCount(0, 5);
    // 5 - 9 would be -4, which is held at 0.
    stats.SubtractSceneCount(0, 9);
    EXPECT_EQ(stats.GetSceneCount(0), 0);
    EXPECT_EQ(stats.GetLowMark(0), 0);
    stats.SetSceneCount(0, 5);
    EXPECT_EQ(stats.GetLowMark(0), 0);
    EXPECT_EQ(stats.GetHighMark(0), 5);
    stats.IncrementSceneCount(2);
    stats.IncrementSceneCount(2);
    stats.DecrementSceneCount(2);
    EXPECT_EQ(stats.GetSceneCount(2), 1);
    EXPECT_EQ(stats.GetHighMark(2), 2);

    // The low mark restarts from the current count, 5, while clearing the counts afterwards leaves
    // the high mark alone.
    stats.ResetMinMax();
    EXPECT_EQ(stats.GetLowMark(0), 5);
    stats.ClearSceneCounts();
    EXPECT_EQ(stats.GetSceneCount(0), 0);
    EXPECT_EQ(stats.GetHighMark(0), 5);

    // Indices out of range change nothing and read as nothing.
    stats.AddSceneCount(8, 1);
    stats.SetSceneCount(-1, 1);
    EXPECT_EQ(stats.GetSceneCount(8), 0);
    EXPECT_EQ(SceneChangeStats::GetSceneCountName(8), nullptr);
    EXPECT_STREQ(SceneChangeStats::GetSceneCountName(7), "materials");

    // The syncing flag at the moment of counting picks the table: kind 0 lands in the sync one,
    // kind 16, the last valid index, in the interactive one, and kind 17 is ignored.
    stats.SetSyncing(true);
    stats.CountChangeEvent(0);
    stats.SetSyncing(false);
    stats.CountChangeEvent(16);
    stats.CountChangeEvent(17);
    EXPECT_EQ(stats.GetChangeEventCount(0, true), 1);
    EXPECT_EQ(stats.GetChangeEventCount(16, false), 1);
    stats.Reset();
    EXPECT_EQ(stats.GetChangeEventCount(0, true), 0);
    EXPECT_EQ(stats.GetHighMark(0), 0);
}

TEST(SceneChangeStatsTest, SendsCompositeStatisticsOnlyWithConsent)
{
    RecordingStats worker;
    SceneChangeStats stats;
    stats.Init(nullptr, &worker);
    stats.SetSceneCount(1, 4);

    stats.SendSceneStats(true, "glintview_shutdown");
    // One call posts three events, each with an entry per counter. ASSERT ends the test on a wrong
    // size, before the indexing below could run past the end.
    ASSERT_EQ(worker.posted.size(), 3u);
    const char* const categories[] = {"scene_stats_current", "scene_stats_min", "scene_stats_max"};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(worker.posted[i]->Entries().size(), 8u);
        EXPECT_TRUE(worker.posted[i]->statistic);
        EXPECT_EQ(worker.posted[i]->Entries().front()->at("ec"), categories[i]);
    }
    const TalStats::Fields& second = **std::next(worker.posted[0]->Entries().begin());
    EXPECT_EQ(second, (Fields{{"ea", "glintview_shutdown"}, {"ec", "scene_stats_current"},
                              {"el", "priminstances"}, {"ev", "4"}, {"t", "statistic"}}));

    stats.SendChangeEventStatsSyncing("sync_end");
    ASSERT_EQ(worker.posted.size(), 4u);
    EXPECT_EQ(worker.posted[3]->Entries().size(), 17u);
    EXPECT_EQ(worker.posted[3]->Entries().back()->at("ev"), "0"); // zero counts still go out
    EXPECT_EQ(worker.posted[3]->Entries().back()->at("el"), "update_exposure_region");
    EXPECT_EQ(worker.synchronousPosts, 0);

    worker.collecting = false;
    stats.SendSceneStats(true, "x");
    stats.SendChangeEventStatsDynamic("x");
    stats.SendChangeEventStatsSyncing("x");
    EXPECT_EQ(worker.posted.size(), 4u);
}

TEST(SceneChangeStatsTest, PrintsItsTables)
{
    Corvane::Testing::RecordingConsole log;
    Corvane::IMgrConsole* console = Corvane::GetMgrConsole();
    console->AddConsole(&log);
    // The console is shared, so its verbosity is restored and the local recorder unhooked before
    // an assertion can end the test early.
    const int verbosity = console->GetVerbosity();
    console->SetVerbosity(5);
    SceneChangeStats stats;
    stats.Init(console, nullptr);
    stats.SetSceneCount(0, 3);
    stats.CountChangeEvent(9);
    stats.PrintSceneStats();
    stats.PrintChangeEventStats();
    console->SetVerbosity(verbosity);
    console->RemoveConsole(&log, false);

    const std::vector<std::string> texts = log.Texts();
    // Title and 8 counters, then two heading lines, 17 sync rows, one line between, 17 interactive
    // rows and the closing rule: 47 in all.
    ASSERT_EQ(texts.size(), 9u + 2u + 17u + 1u + 17u + 1u);
    EXPECT_EQ(texts[0], "Scene Statistics: Current [Low, High]\n");
    EXPECT_EQ(texts[1], "    3 [0, 3] - primitives\n");
    EXPECT_EQ(texts[9], "Scene Change Event Statistics --------------------\n");
    // The interactive rows start at 11 + 17 + 1 = 29, so kind 9, counted while not syncing, is at
    // 38.
    EXPECT_EQ(texts[11 + 17 + 1 + 9], "    1 - update_camera\n");
    EXPECT_EQ(texts.back(), "--------------------------------------------------\n");
}

}
