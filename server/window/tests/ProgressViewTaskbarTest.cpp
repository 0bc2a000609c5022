/*
 * Checks the taskbar calls a progress view makes as its models change, and the pairs of visibility
 * and fraction a launcher entry sends for them. The view holds a render model and a sync model,
 * and SetSyncing decides which of them is drawn. The recording taskbar collects the calls as text,
 * and Take() hands over those made since the last Take(), so each step is checked by itself.
 */
#include "server/window/ProgressViewTaskbar.h"

#include "server/window/ProgressModel.h"
#include "server/window/tests/WindowFakes.h"

#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using WindowTesting::RecordingTaskbar;

using Calls = std::vector<std::string>;

// The order of the members matters: taskbar is set before its owner takes it, and the owner comes
// before the view, so the taskbar outlives the view that draws on it. The models come last and are
// destroyed first, while the view still exists.
struct TaskbarFixture : ::testing::Test
{
    QWidget window;
    QObject appUI;
    RecordingTaskbar* taskbar = new RecordingTaskbar;
    std::unique_ptr<RecordingTaskbar> taskbarOwner{taskbar};
    ProgressViewTaskbar view{&window, &appUI, taskbar};
    ProgressModel render;
    ProgressModel sync;
};

}

TEST_F(TaskbarFixture, RenderProgressFromIndeterminateToFinished)
{
    view.SetRenderModel(&render);
    EXPECT_EQ(taskbar->Take(), Calls({"indeterminate"}));

    QSignalSpy indeterminate(&view, &ProgressViewDockBar::indeterminateChanged);
    render.setMaximum(40.5);
    render.setIndeterminate(false);
    // The new maximum drew nothing while the bar was indeterminate; it goes out now, with its
    // fraction cut off: 40.5 becomes 40. In the same way 12.9 below becomes 12, not 13.
    EXPECT_EQ(taskbar->Take(), Calls({"normal", "0/40"}));
    ASSERT_EQ(indeterminate.count(), 1);
    EXPECT_FALSE(indeterminate.at(0).at(0).toBool());

    render.setCurrentValue(12.9);
    EXPECT_EQ(taskbar->Take(), Calls({"normal", "12/40"}));

    // Reaching the maximum hides the bar and flashes the entry once.
    render.setCurrentValue(41.0);
    const Calls calls = taskbar->Take();
    // Stops the test before size() - 2, which is unsigned and would wrap round with fewer than two
    // calls.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "alert 1000"), 1);
    EXPECT_EQ(calls[calls.size() - 2], "none");

    view.Paused();
    EXPECT_EQ(taskbar->Take(), Calls({"paused"}));
}

TEST_F(TaskbarFixture, NoAttentionWithoutTheAppUIOrWhileSyncing)
{
    RecordingTaskbar bare;
    ProgressViewTaskbar withoutAppUI(&window, nullptr, &bare);
    ProgressModel model;
    withoutAppUI.SetRenderModel(&model);
    model.setIndeterminate(false);
    // A new model runs to 1 (it is drawn as "0/1" further down), so 1.0 is the end, where the
    // alert would come.
    model.setCurrentValue(1.0);
    EXPECT_EQ(std::count(bare.calls.begin(), bare.calls.end(), "alert 1000"), 0);

    view.SetSyncModel(&sync);
    view.SetSyncing(true);
    sync.setIndeterminate(false);
    sync.setCurrentValue(1.0);
    const Calls calls = taskbar->Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "alert 1000"), 0);
    EXPECT_EQ(calls.back(), "none");
}

TEST_F(TaskbarFixture, ConnectionsFollowTheShownModel)
{
    view.SetRenderModel(&render);
    // The sync model is only stored while not syncing: it draws nothing.
    view.SetSyncModel(&sync);
    // Drops the "indeterminate" drawn when the render model was set, so that the check below sees
    // only what the sync model causes.
    taskbar->Take();
    sync.setIndeterminate(false);
    sync.setCurrentValue(0.5);
    EXPECT_TRUE(taskbar->Take().empty());

    view.SetSyncing(true);
    // Switching draws the sync model's present state at once: 0.5 of 1, cut to 0.
    EXPECT_EQ(taskbar->Take(), Calls({"normal", "0/1"}));
    render.setIndeterminate(false);
    render.setMaximum(10);
    render.setCurrentValue(3);
    EXPECT_TRUE(taskbar->Take().empty());
    sync.setMaximum(4);
    sync.setCurrentValue(2);
    // One pair of calls for two changes: a new maximum alone draws nothing and goes out with the
    // next value.
    EXPECT_EQ(taskbar->Take(), Calls({"normal", "2/4"}));

    // A new render model while syncing is stored without connecting it.
    ProgressModel other;
    view.SetRenderModel(&other);
    EXPECT_TRUE(taskbar->Take().empty());
    other.setIndeterminate(false);
    EXPECT_TRUE(taskbar->Take().empty());

    view.SetSyncing(false);
    // The view returns to the model stored last, not to the one shown before syncing, so render
    // stays unconnected below.
    EXPECT_EQ(taskbar->Take(), Calls({"normal", "0/1"}));
    sync.setCurrentValue(3);
    EXPECT_TRUE(taskbar->Take().empty());
    render.setCurrentValue(4);
    EXPECT_TRUE(taskbar->Take().empty());
    other.setCurrentValue(0.25);
    EXPECT_EQ(taskbar->Take(), Calls({"normal", "0/1"}));
}

TEST_F(TaskbarFixture, AModelThatEndsFirstLeavesNothingBehind)
{
    {
        ProgressModel shortLived;
        view.SetRenderModel(&shortLived);
    }
    // Drops what was drawn while the model lived. From here the view has to have let go of it, or
    // Update and the two switches would read a destroyed object.
    taskbar->Take();
    view.Update();
    view.SetSyncing(true);
    view.SetSyncing(false);
    EXPECT_TRUE(taskbar->Take().empty());
}

namespace {

class RecordingLauncherEntry : public LauncherEntryProgress
{
public:
    RecordingLauncherEntry() : LauncherEntryProgress("application://prismhost.desktop") {}
    std::vector<std::pair<bool, double>> sent;

protected:
    void Send(bool visible, double progress) override { sent.emplace_back(visible, progress); }
};

}

TEST(LauncherEntryProgressTest, StatesMapOntoVisibilityAndFraction)
{
    RecordingLauncherEntry entry;
    using Sent = std::vector<std::pair<bool, double>>;
    entry.SetProgressState(nullptr, TaskbarProgressState::Indeterminate);
    entry.SetProgressValue(nullptr, 30, 40);
    // A paused bar keeps the value it had; a finished one disappears.
    entry.SetProgressState(nullptr, TaskbarProgressState::Paused);
    entry.SetProgressState(nullptr, TaskbarProgressState::NoProgress);
    // Past the end, and an empty total, stay within 0..1.
    entry.SetProgressValue(nullptr, 50, 40);
    entry.SetProgressValue(nullptr, 5, 0);
    // Six calls make six pairs. Indeterminate hides the bar at 0.0; 30 / 40 shows 0.75, which
    // Paused repeats; NoProgress hides it again. A value then brings the bar back: 50 / 40 = 1.25
    // is capped at 1.0, and a total of 0 gives 0.0.
    EXPECT_EQ(entry.sent, Sent({{false, 0.0}, {true, 0.75}, {true, 0.75}, {false, 0.0}, {true, 1.0}, {true, 0.0}}));
    EXPECT_TRUE(LauncherEntryProgress::DefaultAppUri().startsWith("application://"));
    EXPECT_TRUE(LauncherEntryProgress::DefaultAppUri().endsWith(".desktop"));
}
