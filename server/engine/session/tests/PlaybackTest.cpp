#include "server/engine/IPrismhostRPCPlugin.h"
#include "server/engine/events/tests/EventTestFakes.h"
#include "server/engine/session/PhostEventPlayback.h"
#include "server/engine/session/PrismhostRPC.h"
#include "server/engine/session/Serializer.h"
#include "server/engine/testing/ServerFakes.h"
#include "testsupport/TempDir.h"
#include "testsupport/ThreadState.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>

using namespace Corvane::RemoteAPI;
using Corvane::Testing::TempDir;
using Corvane::Testing::WaitUntil;
using EventTesting::Log;
using Lines = std::vector<std::string>;

namespace {

class RecordingPlugin : public ServerTesting::StubRPCPlugin
{
public:
    explicit RecordingPlugin(Log& log) : log(log) {}
    bool OnMessage(uint32_t type, const void* data, uint32_t length) override
    {
        std::string text = "message " + std::to_string(type) + " " + std::to_string(length);
        if (onMessage)
            text += onMessage();
        log.Add(text);
        (void)data;
        ++messages;
        return true;
    }

    Log& log;
    std::function<std::string()> onMessage;
    std::atomic<int> messages{0};
};

// Writes records with the given types, payload sizes and time stamps behind a hello.
void WriteSession(const std::string& path, const std::vector<std::tuple<uint32_t, uint32_t, int64_t>>& records)
{
    size_t next = 0;
    Serializer writer([&] { return std::get<2>(records[next]); });
    ClientHello hello;
    hello.SetClientName("Recorded");
    ASSERT_TRUE(writer.OpenForWriting(path.c_str(), hello));
    for (; next < records.size(); ++next) {
        ISave* save = writer.BeginRecord(std::get<0>(records[next]));
        ASSERT_NE(save, nullptr);
        const std::string payload(std::get<1>(records[next]), 'p');
        ASSERT_TRUE(save->Write(payload.data(), static_cast<uint32_t>(payload.size())));
        ASSERT_TRUE(writer.EndRecord());
    }
    writer.Close();
}

Serializer* Open(const std::string& path)
{
    auto* source = new Serializer();
    EXPECT_TRUE(source->OpenForReading(path.c_str()));
    return source;
}

// A recording that tells which thread read its end: the playback's own, which ends right after.
class EndWatchingSource : public IPlaybackSource
{
public:
    explicit EndWatchingSource(IPlaybackSource* inner) : inner(inner) {}
    const ClientHello& GetHello() const override { return inner->GetHello(); }
    ILoad* ReadFirst(SessionRecordHeader* out) override { return Seen(inner->ReadFirst(out)); }
    ILoad* ReadNext(SessionRecordHeader* out) override { return Seen(inner->ReadNext(out)); }
    std::string GetReadError() const override { return inner->GetReadError(); }
    // Whether the thread that read the end has ended.
    bool ReaderEnded() const
    {
        const long reader = endReader.load();
        return reader != 0 && Corvane::Testing::ThreadHasEnded(reader);
    }

private:
    ILoad* Seen(ILoad* load)
    {
        if (!load)
            endReader = Corvane::Testing::CurrentThreadId();
        return load;
    }
    std::unique_ptr<IPlaybackSource> inner;
    std::atomic<long> endReader{0};
};

struct Playback
{
    Log log;
    EventTesting::FakeServer server{log};
    RecordingPlugin plugin{log};
    PrismhostRPC rpc;

    Playback()
    {
        rpc.SetServer(&server);
        rpc.SetRPCPlugin(&plugin);
    }
    void WaitUntilDone()
    {
        ASSERT_TRUE(WaitUntil([&] { return rpc.IsPlaybackDone(); }, std::chrono::seconds(60)));
    }
};

}

// A record is released once more whole seconds have passed since the start than it lies after the
// first record: at 0, 0 and 3 s after the first, at the first and the fourth change of the second.
TEST(SessionPlayback, RecordsAreReleasedAtTheirRecordedPace)
{
    TempDir dir;
    const std::string path = dir.File("paced.session");
    WriteSession(path, {{1, 4, 1000}, {2, 0, 1000}, {3, 8, 1003}});
    Playback p;
    // The calendar clock: each reading moves a tenth of a second, starting half-way into second 500.
    std::atomic<int> tenths{5005};
    std::atomic<int64_t> lastSecond{0};
    p.rpc.SetPlaybackClock(
        [&] {
            lastSecond = tenths++ / 10;
            return lastSecond.load();
        },
        1);
    p.plugin.onMessage = [&] { return " at " + std::to_string(lastSecond.load() - 500); };
    p.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    ASSERT_TRUE(p.rpc.StartPlayback(Open(path)));
    p.WaitUntilDone();
    EXPECT_EQ(p.log.Take(), (Lines{"message 1 4 at 1", "message 2 0 at 1", "message 3 8 at 4"}));
}

// Stop must end the wait between records at once, not when the next record is due.
TEST(SessionPlayback, StoppingAWaitingPlaybackEndsItsWait)
{
    TempDir dir;
    const std::string path = dir.File("slow.session");
    WriteSession(path, {{1, 0, 1000}, {2, 0, 1000 + 3600}});
    auto* p = new Playback;
    // One look at the clock an hour: without the wake the destruction below would take that long.
    p->rpc.SetPlaybackClock([] { return int64_t(std::time(nullptr)); }, 3600 * 1000);
    p->rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    ASSERT_TRUE(p->rpc.StartPlayback(Open(path)));
    delete p;
}

TEST(SessionPlayback, UndeliveredPacketsAreFreedWithThePlayback)
{
    TempDir dir;
    const std::string path = dir.File("queued.session");
    WriteSession(path, {{1, 100, 1000}, {2, 200, 1000}, {3, 0, 1000}});
    Playback p;
    std::atomic<int64_t> now{1000};
    p.rpc.SetPlaybackClock([&] { return now++; }, 1);
    p.rpc.PauseDispatch();
    ASSERT_TRUE(p.rpc.StartPlayback(Open(path)));
    EXPECT_TRUE(WaitUntil([&] { return p.rpc.GetPending() >= 3; }, std::chrono::seconds(60)));
    EXPECT_EQ(p.rpc.GetPending(), 3);
    EXPECT_EQ(p.plugin.messages.load(), 0);
    EXPECT_FALSE(p.rpc.IsPlaybackDone());
    EXPECT_FALSE(p.rpc.SendMessage(1, "x", 1)) << "the back channel is silent during playback";
    // Leaving the scope frees them; the leak checker would say otherwise.
}

TEST(SessionPlayback, ADamagedRecordEndsThePlaybackWithALogLine)
{
    TempDir dir;
    const std::string path = dir.File("damaged.session");
    WriteSession(path, {{1, 4, 1000}, {2, 4, 1000}, {3, 4, 1000}});
    {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, 536 + 28 + 2, SEEK_SET); // the second record's type
        std::fputc(0x55, file);
        std::fclose(file);
    }
    Playback p;
    std::atomic<int64_t> now{2000};
    p.rpc.SetPlaybackClock([&] { return now++; }, 1);
    p.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(p.rpc.StartPlayback(Open(path)));
    p.WaitUntilDone();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.log.Take(), Lines{"message 1 4"});
    EXPECT_NE(said.find("Session playback stopped at record 1: the record header's checksum does not match"),
              std::string::npos)
        << said;
    EXPECT_TRUE(p.rpc.IsPlaybackCutShort());
}

// The records of a session lie seconds apart: one stamped more than an hour from the record before
// it is damage (its pace would keep the playback waiting for as long), and the playback stops there
// with a line; an hour exactly is still a pause.
TEST(SessionPlayback, ARecordStampedMoreThanAnHourFromTheOneBeforeItIsDamage)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case
    {
        const char* what;
        int64_t first, second;
        const char* line; // null: both records play
    };
    const Case cases[] = {
        {"an hour and a second later", 1000, 1000 + 3601,
         "Session playback stopped at record 1: its time stamp lies 3601 s after the one of the record before it "
         "(more than an hour)"},
        {"an hour and a second earlier", 1000 + 3601, 1000,
         "Session playback stopped at record 1: its time stamp lies 3601 s before the one of the record before it "
         "(more than an hour)"},
        {"years away", 1700000000, kMax,
         "Session playback stopped at record 1: its time stamp lies 9223372035154775807 s after the one of the "
         "record before it (more than an hour)"},
        {"from the earliest to the latest stamp", kMin, kMax,
         "Session playback stopped at record 1: its time stamp lies 9223372036854775807 s after the one of the "
         "record before it (more than an hour)"},
        {"an hour later", 1000, 1000 + 3600, nullptr},
        {"an hour earlier", 1000 + 3600, 1000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("stamps.session");
        WriteSession(path, {{1, 4, c.first}, {2, 0, c.second}});
        Playback p;
        // A clock that runs a minute a reading: an hour's pause passes in sixty looks.
        std::atomic<int64_t> now{0};
        p.rpc.SetPlaybackClock([&] { return now += 60; }, 1);
        p.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(p.rpc.StartPlayback(Open(path)));
        p.WaitUntilDone();
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.line) {
            EXPECT_EQ(p.log.Take(), Lines{"message 1 4"});
            EXPECT_EQ(said, std::string(c.line) + "\n");
            EXPECT_TRUE(p.rpc.IsPlaybackCutShort());
        } else {
            EXPECT_EQ(p.log.Take(), (Lines{"message 1 4", "message 2 0"}));
            EXPECT_EQ(said, "");
            EXPECT_FALSE(p.rpc.IsPlaybackCutShort());
        }
    }
}

// Done means that what the last record does has happened: its dispatch has returned. Records that
// waited for a session's set-up are dispatched later by another thread, after the playback's own
// thread has ended.
TEST(SessionPlayback, ThePlaybackIsDoneOnlyOnceItsLastDispatchReturned)
{
    TempDir dir;
    const std::string path = dir.File("last.session");
    WriteSession(path, {{1, 0, 1000}});
    Playback p;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    p.plugin.onMessage = [&] {
        inside = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::string();
    };
    std::atomic<int64_t> now{1000};
    p.rpc.SetPlaybackClock([&] { return now++; }, 1);
    p.rpc.PauseDispatch();
    auto* source = new EndWatchingSource(Open(path));
    ASSERT_TRUE(p.rpc.StartPlayback(source));
    // The playback's thread has queued the record, read the end and ended: only the dispatch is left.
    ASSERT_TRUE(WaitUntil([&] { return source->ReaderEnded(); }, std::chrono::seconds(60)));
    EXPECT_EQ(p.rpc.GetPending(), 1);
    std::thread drain([&] { p.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady); });
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(p.rpc.IsPlaybackDone()) << "the last record is still being dispatched";
    release = true;
    drain.join();
    EXPECT_TRUE(p.rpc.IsPlaybackDone());
    EXPECT_FALSE(p.rpc.IsPlaybackCutShort()) << "the recording ended cleanly";
}

// The session the Python writer makes goes through the reader and the playback queue in order.
TEST(SessionPlayback, APythonWrittenSessionPlaysThroughInOrder)
{
    TempDir dir;
    const std::string path = dir.File("written.session");
    const std::string command = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "server/engine/session/tools/write_session.py " + path + " --stamp 1700000000";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Serializer* source = Open(path);
    EXPECT_STREQ(source->GetHello().clientName, "Session Writer");
    EXPECT_EQ(source->GetHello().marker, 1000u);
    Playback p;
    p.rpc.SetHello(source->GetHello());
    p.rpc.SetDispatchMode(IPrismhostRPC::kRenderingReady);
    ASSERT_TRUE(p.rpc.StartPlayback(source));
    p.WaitUntilDone();
    EXPECT_EQ(p.log.Take(), (Lines{"message 1 84", "message 2 0", "message 4 304", "message 4 304", "message 4 304",
                                   "message 5 1456", "message 5 256", "message 6 84", "message 6 84", "message 12 4",
                                   "message 11 51", "message 15 16", "message 3 0"}));
}
