/*
 * Tests the console that sends log messages over TCP to a viewer, with a loopback listener in the
 * viewer's place. A message becomes one header record followed by chunk records, each framed by a
 * length; the helpers build the expected bytes independently of the console, except in the
 * threading test, which uses BuildRecords to learn how much to read. The fixture points the
 * console at the listener's port, and ConnectViewer has to succeed before anything can arrive. The
 * last group covers starting the viewer program, whose warnings are collected from the
 * process-wide console manager.
 */
#include "core/ConsoleRemote.h"
#include "core/IEchodeskInterface.h"
#include "core/MgrConsole.h"
#include "testsupport/Loopback.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using Corvane::Console_Remote;
using Corvane::IConsole;
using Corvane::MgrConsole;
using Corvane::Testing::LoopbackListener;

namespace {

// Prefixes a record with its length as four bytes, highest first. The length counts the prefix
// itself: the 10 bytes of "2 0 3 1 \r\n" are framed with 14.
std::string Frame(const std::string& record)
{
    const size_t length = record.size() + 4;
    const char prefix[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    return std::string(prefix, 4) + record;
}

std::string Frames(const std::vector<std::string>& records)
{
    std::string all;
    for (const std::string& record : records)
        all += Frame(record);
    return all;
}

// A chunk record as the viewer receives it: the length, the chunk's bytes, their terminating 0.
std::string Chunk(const std::string& bytes)
{
    // The stated size includes the terminating 0, so "hi\n" is announced as 4. The 0 is appended
    // as a one-character string because a "\0" literal would add nothing.
    return "3 " + std::to_string(bytes.size() + 1) + " " + bytes + std::string(1, '\0') + " \r\n";
}

// Connects the manager's built-in console 4 to a listener owned by the test. The console belongs
// to the manager, so the fixture keeps a plain pointer and does not delete it.
class RemoteConsole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        console = static_cast<Console_Remote*>(manager.GetBuiltinConsole(4));
        ASSERT_NE(console, nullptr);
        console->SetViewerPort(viewer.Port());
    }

    Corvane::IEchodeskInterface* Remote()
    {
        return static_cast<Corvane::IEchodeskInterface*>(console->GetInterface(2));
    }

    bool ConnectViewer()
    {
        // Connecting before accepting works on a single thread, because the system completes the
        // connection in the listener's queue without waiting for Accept.
        return Remote()->ConnectLocal() && viewer.Accept();
    }

    MgrConsole manager;
    LoopbackListener viewer;
    Console_Remote* console = nullptr;
};

TEST_F(RemoteConsole, ControlInterfaceIsKindTwoOnly)
{
    ASSERT_NE(Remote(), nullptr);
    EXPECT_EQ(Remote()->GetInterfaceType(), 2);
    EXPECT_EQ(console->GetInterface(0), nullptr);
    EXPECT_EQ(console->GetInterface(1), nullptr);
    EXPECT_FALSE(Remote()->Reserved1());
    Remote()->Reserved2();
}

// One message and the records it should produce, listed without their length prefixes; the test
// adds those through Frames.
struct RecordCase
{
    const char* name;
    IConsole::MessageType type;
    IConsole::VerbosityLevel level;
    std::string text;
    std::vector<std::string> records;
};

// Found by GoogleTest through argument-dependent lookup, so a failing case is shown by name and
// not as a dump of its bytes.
void PrintTo(const RecordCase& c, std::ostream* out)
{
    *out << c.name;
}

class RemoteRecords : public RemoteConsole, public ::testing::WithParamInterface<RecordCase>
{
};

TEST_P(RemoteRecords, ViewerReceivesTheRecordsByteForByte)
{
    const RecordCase& c = GetParam();
    ASSERT_TRUE(ConnectViewer());
    // Written straight to the console, so neither the manager's formatting nor its filtering can
    // affect the bytes under test.
    console->Write(c.type, c.level, c.text.c_str());
    const std::string expected = Frames(c.records);
    EXPECT_EQ(viewer.Receive(expected.size()), expected);
}

// 224 bytes is the largest text one chunk carries. With the terminating 0 such a chunk announces
// 225.
const std::string k224(224, 'a');

// The header reads 2, message type, level and number of chunks. 225 bytes need two chunks, and 448
// bytes are followed by an empty third one, while exactly 224 stay in one. The empty text gives
// its length of 8 explicitly, because the embedded 0 would otherwise cut the literal short.
INSTANTIATE_TEST_SUITE_P(
    Loopback, RemoteRecords,
    ::testing::Values(
        RecordCase{"InfoLine", IConsole::Line, IConsole::Info, "hi\n", {"2 0 3 1 \r\n", Chunk("hi\n")}},
        RecordCase{"EmptyText", IConsole::Line, IConsole::Error, "", {"2 0 1 1 \r\n", std::string("3 1 \0 \r\n", 8)}},
        RecordCase{"BlockBegin", IConsole::BlockBegin, IConsole::Verbose, "Load", {"2 1 4 1 \r\n", Chunk("Load")}},
        RecordCase{"BlockEnd", IConsole::BlockEnd, IConsole::Silent, "done", {"2 2 0 1 \r\n", Chunk("done")}},
        RecordCase{"ExactlyOneChunk", IConsole::Line, IConsole::Info, k224, {"2 0 3 1 \r\n", Chunk(k224)}},
        // Every byte goes out once: the byte after a full chunk opens the next chunk only.
        RecordCase{"OneByteMore", IConsole::Line, IConsole::Info, k224 + "b", {"2 0 3 2 \r\n", Chunk(k224), Chunk("b")}},
        RecordCase{"TwoFullChunks", IConsole::Line, IConsole::Warning, k224 + std::string(224, 'c'),
                   {"2 0 2 3 \r\n", Chunk(k224), Chunk(std::string(224, 'c')), Chunk("")}},
        RecordCase{"UTF8BytesPassUnchanged", IConsole::Line, IConsole::Debug, "\xc3\xa9t\xc3\xa9\n",
                   {"2 0 5 1 \r\n", Chunk("\xc3\xa9t\xc3\xa9\n")}}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST_F(RemoteConsole, SendsEveryLevelWhateverTheVerbosity)
{
    ASSERT_TRUE(ConnectViewer());
    // Verbosity 0 would keep a Debug message out of the log file, but the remote console receives
    // it regardless.
    manager.SetVerbosity(0);
    manager.Debug("dbg %d\n", 5);
    const std::string expected = Frames({"2 0 5 1 \r\n", Chunk("dbg 5\n")});
    EXPECT_EQ(viewer.Receive(expected.size()), expected);
}

TEST_F(RemoteConsole, MessagesBeforeConnectingAreDropped)
{
    // If this message were queued until the connection, its bytes would arrive ahead of "x" and
    // the comparison would fail.
    console->Write(IConsole::Line, IConsole::Info, "early\n");
    ASSERT_TRUE(ConnectViewer());
    console->Write(IConsole::Line, IConsole::Info, "x");
    const std::string expected = Frames({"2 0 3 1 \r\n", Chunk("x")});
    EXPECT_EQ(viewer.Receive(expected.size()), expected);
}

TEST_F(RemoteConsole, FailedConnectsLeaveItDisconnected)
{
    // Nobody listens on this port, so the connection is refused and the console has to stay
    // disconnected.
    console->SetViewerPort(Corvane::Testing::UnusedLoopbackPort());
    EXPECT_FALSE(Remote()->ConnectLocal());
    EXPECT_FALSE(console->IsConnected());
    console->Write(IConsole::Line, IConsole::Info, "dropped\n");

    // Only a complete dotted IPv4 address is accepted. These fail for being empty, a host name,
    // out of range, one number short, or followed by further text.
    for (const char* bad : {"", "localhost", "999.0.0.1", "127.0.0", "127.0.0.1; reboot"}) {
        EXPECT_FALSE(Remote()->Connect(bad)) << bad;
    }
    EXPECT_FALSE(console->IsConnected());
}

TEST_F(RemoteConsole, FailedConnectWhileConnectedEndsTheOldConnection)
{
    // Whatever makes Connect fail, messages are dropped afterwards, never sent on the old link.
    for (const bool badAddress : {true, false}) {
        SCOPED_TRACE(badAddress ? "address that does not parse" : "nobody listening");
        console->SetViewerPort(viewer.Port());
        ASSERT_TRUE(ConnectViewer());
        // Keeps the test's end of the connection, so that it can be examined after the console has
        // given up its own.
        const int first = viewer.AcceptedHandle();
        if (badAddress) {
            EXPECT_FALSE(Remote()->Connect("127.0.0.1; reboot"));
        } else {
            console->SetViewerPort(Corvane::Testing::UnusedLoopbackPort());
            EXPECT_FALSE(Remote()->ConnectLocal());
        }
        EXPECT_FALSE(console->IsConnected());
        console->Write(IConsole::Line, IConsole::Info, "dropped\n");

        // The old connection is closed without one more byte on it.
        char byte;
        // Waits for a limited time, so a connection left open fails the test instead of hanging
        // it. A recv result of 0 means end of stream; had "dropped" been sent, it would return 1.
        pollfd entry{first, POLLIN, 0};
        ASSERT_GT(::poll(&entry, 1, static_cast<int>(Corvane::Testing::kNetWait.count())), 0);
        EXPECT_EQ(::recv(first, &byte, 1, 0), 0);
    }
}

TEST_F(RemoteConsole, ReconnectingReplacesTheOldConnection)
{
    ASSERT_TRUE(ConnectViewer());
    const int first = viewer.AcceptedHandle();
    // Connect takes just the address; the port is still the one given to SetViewerPort, so the new
    // connection reaches the same listener.
    ASSERT_TRUE(Remote()->Connect("127.0.0.1"));
    // The first connection is closed by the console, so its accepted end sees the end of stream.
    char byte;
    pollfd entry{first, POLLIN, 0};
    ASSERT_GT(::poll(&entry, 1, static_cast<int>(Corvane::Testing::kNetWait.count())), 0);
    EXPECT_EQ(::recv(first, &byte, 1, 0), 0);
    ASSERT_TRUE(viewer.Accept());
    console->Write(IConsole::Line, IConsole::Info, "new");
    const std::string expected = Frames({"2 0 3 1 \r\n", Chunk("new")});
    EXPECT_EQ(viewer.Receive(expected.size()), expected);
}

TEST_F(RemoteConsole, ViewerGoingAwayEndsDeliveryQuietly)
{
    ASSERT_TRUE(ConnectViewer());
    console->Write(IConsole::Line, IConsole::Info, "one");
    viewer.CloseAccepted();
    // TCP may accept a write or two after the peer has closed, before the reset comes back. The
    // test therefore keeps writing until the console notices.
    EXPECT_TRUE(Corvane::Testing::PumpUntil([&] { console->Write(IConsole::Line, IConsole::Info, "more"); },
                                            [&] { return !console->IsConnected(); }));
    // Once disconnected, a write has to be a quiet no-op. Writing to a broken socket raises
    // SIGPIPE by default, which would end the whole test process.
    console->Write(IConsole::Line, IConsole::Info, "after");
}

TEST_F(RemoteConsole, WritersOnSeveralThreadsKeepTheirRecordsTogether)
{
    ASSERT_TRUE(ConnectViewer());
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    // Texts longer than a chunk, so one message is several records that must stay together.
    auto text = [](int thread, int i) {
        // Thread number, message number and 300 letters chosen by thread. The result is a little
        // over 300 bytes, so it takes two chunks, and mixed records show up in the text.
        return std::to_string(thread) + ":" + std::to_string(i) + ":" + std::string(300, 'a' + thread);
    };
    // The exact byte count is worked out beforehand, since the stream has no end marker to tell
    // the reader when to stop.
    size_t total = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            total += Frames(Console_Remote::BuildRecords(IConsole::Line, IConsole::Info, text(t, i).c_str())).size();

    std::string received;
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        // The main thread looks at this string only after joining the reader; until then it polls
        // just the atomic flag.
        received = viewer.Receive(total);
        readerDone = true;
    });
    std::vector<std::thread> writers;
    // The thread number is captured by value because the loop variable moves on while the writers
    // are running.
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                console->Write(IConsole::Line, IConsole::Info, text(t, i).c_str());
        });
    for (std::thread& writer : writers)
        writer.join();
    // What the socket could not take yet goes out with later messages; those land behind the
    // ones counted, so the reader stops before them.
    Corvane::Testing::PumpUntil([&] { console->Write(IConsole::Line, IConsole::Info, ""); },
                                [&] { return readerDone.load(); });
    reader.join();
    ASSERT_EQ(received.size(), total);

    // Holds the next message number expected from each thread. Threads may interleave freely, but
    // the messages of one thread must keep their order.
    std::vector<int> next(kThreads, 0);
    size_t at = 0;
    auto record = [&]() {
        // Read as unsigned bytes, since a signed char of 128 or more would be sign-extended and
        // spoil the length.
        const auto* p = reinterpret_cast<const unsigned char*>(received.data() + at);
        const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
        std::string body = received.substr(at + 4, length - 4);
        at += length;
        return body;
    };
    while (at < received.size()) {
        const std::string header = record();
        // Every header must announce two chunks, so the next two records have to belong to the
        // same message.
        ASSERT_EQ(header, "2 0 3 2 \r\n");
        const std::string first = record();
        const std::string second = record();
        ASSERT_EQ(first.substr(0, 6), "3 225 ");
        ASSERT_EQ(second.substr(0, 2), "3 ");
        // The text of the first chunk starts after the six characters "3 225 " and is 224 bytes
        // long. The second chunk's length varies, so its text is found after the second space.
        const std::string body = first.substr(6, 224) + second.substr(second.find(' ', 2) + 1);
        const int thread = std::stoi(body.substr(0, body.find(':')));
        const int index = std::stoi(body.substr(body.find(':') + 1));
        // Drops the last four bytes, which are the terminating 0, a space and \r\n, before
        // comparing with the original text.
        ASSERT_EQ(body.substr(0, body.size() - 4), text(thread, index)) << "records of one message stay together";
        ASSERT_EQ(index, next[thread]++);
    }
}

// Launch warnings go to the process-wide manager and not to the member one, so the recorder is
// registered there. Removal passes false because the recorder is a member of the fixture and must
// not be deleted.
class ViewerLaunch : public ::testing::Test
{
protected:
    void SetUp() override { Corvane::GetMgrConsole()->AddConsole(&log); }
    void TearDown() override { Corvane::GetMgrConsole()->RemoveConsole(&log, false); }

    std::string Warnings() const
    {
        std::string all;
        for (const auto& entry : log.entries)
            if (entry.level == IConsole::Warning)
                all += entry.text;
        return all;
    }

    MgrConsole manager;
    // Takes the manager's address, so the manager has to be declared before it.
    Console_Remote console{&manager};
    Corvane::Testing::RecordingConsole log;
    Corvane::Testing::TempDir dir;
};

TEST_F(ViewerLaunch, WithoutAProgramItSaysSoAndGoesOn)
{
    EXPECT_FALSE(console.LaunchViewer());
    EXPECT_NE(Warnings().find("no log viewer program is set"), std::string::npos) << Warnings();
    // Process id 0 stands for no viewer having been started.
    EXPECT_EQ(console.GetViewerProcessId(), 0);
}

TEST_F(ViewerLaunch, OnlyAbsolutePathsAreTaken)
{
    EXPECT_FALSE(console.SetViewerPath("Echodesk.exe"));
    EXPECT_FALSE(console.SetViewerPath("./Echodesk.exe"));
    // Refused paths leave the setting as it was, here empty.
    EXPECT_EQ(console.GetViewerPath(), "");
    // Setting a path checks its form and not whether the program exists; a missing program is
    // found at launch and named in the warning.
    EXPECT_TRUE(console.SetViewerPath(dir.File("Echodesk.exe")));
    EXPECT_FALSE(console.LaunchViewer()) << "the program is not there";
    EXPECT_NE(Warnings().find(dir.File("Echodesk.exe")), std::string::npos) << Warnings();
}

TEST_F(ViewerLaunch, RunsTheProgramDirectlyWithoutAShell)
{
    // A name that a shell would split into two commands.
    const std::string program = dir.File("viewer; touch injected");
    // The script writes its argument count to a relative path, which records both that it ran and
    // how it was called.
    Corvane::Testing::WriteFileText(program, "#!/bin/sh\necho \"$#\" > started\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    ASSERT_TRUE(console.SetViewerPath(program));

    const auto previous = std::filesystem::current_path();
    // The child inherits this folder, so "started", and "injected" if a shell had split the name,
    // would both land where the test looks. The old folder is restored before the assertion, so a
    // failed launch does not leave later tests in a folder about to be removed.
    std::filesystem::current_path(dir.Path());
    const bool launched = console.LaunchViewer();
    std::filesystem::current_path(previous);
    ASSERT_TRUE(launched) << Warnings();
    const pid_t pid = console.GetViewerProcessId();
    ASSERT_GT(pid, 0);
    int status = 0;
    // Waiting works only for a direct child that has not been collected yet. It also makes sure
    // that the script has finished writing before its file is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Corvane::Testing::ReadFileText(dir.File("started")), "0\n") << "started with no arguments";
    EXPECT_FALSE(std::filesystem::exists(dir.File("injected")));
}

} // namespace
