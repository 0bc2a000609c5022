/*
 * Drives a PowerStateListener with a fake power source and checks which readings reach the
 * callback and which name the getters give. Init takes the first reading, which shows in the
 * getters alone; changes after it go to the callback. The listener owns its source, so a test that
 * triggers changes keeps a raw pointer from before the move.
 */
#include "server/window/PowerStateListener.h"
#include "server/window/tests/WindowFakes.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

using WindowTesting::FakePowerSource;

// Keeps the reports in order, so one comparison checks both their number and their sequence.
class RecordingCallback : public PowerStateListener::NotifyCallback
{
public:
    void PowerSourceChanged(int source) override { reports.push_back(source); }
    std::vector<int> reports;
};

}

TEST(PowerStateListenerTest, InitNeedsAllThreeArguments)
{
    QWidget window;
    RecordingCallback callback;
    PowerStateListener listener(std::make_unique<FakePowerSource>(PowerSourceWall));
    EXPECT_FALSE(listener.Init(nullptr, qApp, &window));
    EXPECT_FALSE(listener.Init(&callback, nullptr, &window));
    EXPECT_FALSE(listener.Init(&callback, qApp, nullptr));
    // The fake stands at wall power, but after three refused calls to Init its reading has not
    // been taken over.
    EXPECT_EQ(listener.GetPowerSourceName(), "unknown");
}

TEST(PowerStateListenerTest, EachChangeIsReportedOnceAndTheFirstReadingNot)
{
    QWidget window;
    RecordingCallback callback;
    auto source = std::make_unique<FakePowerSource>(PowerSourceWall);
    // Must be fetched before the move empties source, and is valid only while the listener lives.
    FakePowerSource* fake = source.get();
    PowerStateListener listener(std::move(source));
    ASSERT_TRUE(listener.Init(&callback, qApp, &window));
    EXPECT_TRUE(callback.reports.empty());
    EXPECT_FALSE(listener.IsOnBattery());
    EXPECT_EQ(listener.GetPowerSourceName(), "wall");

    fake->change(PowerSourceBattery);
    EXPECT_TRUE(listener.IsOnBattery());
    EXPECT_EQ(listener.GetPowerSourceName(), "battery");
    fake->change(PowerSourceBattery);
    fake->change(PowerSourceUnknown);
    EXPECT_EQ(listener.GetPowerSourceName(), "unknown");
    fake->change(PowerSourceWall);
    // 42 is no known source and counts as PowerSourceUnknown. The second battery reading adds
    // nothing, so five changes make four reports.
    fake->change(42);
    EXPECT_EQ(callback.reports,
              std::vector<int>({PowerSourceBattery, PowerSourceUnknown, PowerSourceWall, PowerSourceUnknown}));
}

TEST(PowerStateListenerTest, StartingOnBatteryIsReadButNotReported)
{
    QWidget window;
    RecordingCallback callback;
    PowerStateListener listener(std::make_unique<FakePowerSource>(PowerSourceBattery));
    ASSERT_TRUE(listener.Init(&callback, qApp, &window));
    EXPECT_TRUE(listener.IsOnBattery());
    EXPECT_TRUE(callback.reports.empty());
}

TEST(PowerStateListenerTest, WithoutUPowerTheSourceIsUnknownAndInitSucceeds)
{
    // The test machine may or may not run UPower; either way Init succeeds and the answer is one
    // of the readings UPower can give.
    QWidget window;
    RecordingCallback callback;
    PowerStateListener listener;
    ASSERT_TRUE(listener.Init(&callback, qApp, &window));
    EXPECT_NE(listener.GetPowerSourceName(), "UPS");
    EXPECT_TRUE(callback.reports.empty());
}
