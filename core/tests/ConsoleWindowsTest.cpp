/*
 * Exercises Console_Windows without a real window: a headless factory and view record what the
 * console asks of them in a WindowLog that the tests inspect. The fixture installs the factory
 * before each test and removes it afterwards. A write on the window's thread reaches the view at
 * once, while a write from another thread is queued and a drain is posted, which the tests carry
 * out themselves by calling DrainQueue. The tests also cover placement, titles, the remembered
 * rectangle, menu commands, saving and destruction.
 */
#include "core/ConsoleWindows.h"
#include "core/MgrConsole.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using Corvane::Console_Windows;
using Corvane::ConsoleTextFormat;
using Corvane::ConsoleWindowRect;
using Corvane::IConsole;
using Corvane::MgrConsole;
using Corvane::WindowHandle;

namespace {

// What the headless window went through; outlives the view, which the console deletes.
struct WindowLog
{
    struct Appended
    {
        std::string text;
        ConsoleTextFormat format;
    };
    std::vector<Appended> appended;
    std::vector<std::string> calls;
    // Serves as the window's real position: GetRect returns it, so a test that assigns it plays
    // the user dragging or resizing the window.
    ConsoleWindowRect rect;
    std::string caption;
    // Only counted. Nothing drains the queue on its own, which lets a test look at the state
    // between posting and draining.
    int drainsPosted = 0;
    int views = 0;
    // Compared with exact numbers, so a view that is leaked or deleted twice by the console shows
    // up here.
    int destroyed = 0;
    // Left empty, it makes the save dialog act as cancelled.
    std::string savePath;
};

// Keeps no state of its own. All goes to the log, so a test can still read the text and the
// counters after the console has deleted the view.
class HeadlessView : public Corvane::IConsoleWindowView
{
public:
    HeadlessView(WindowLog& log, const ConsoleWindowRect& rect, const std::string& caption) : _log(log)
    {
        _log.rect = rect;
        _log.caption = caption;
        ++_log.views;
    }
    ~HeadlessView() override { ++_log.destroyed; }

    ConsoleWindowRect GetRect() override { return _log.rect; }
    void Move(int x, int y) override
    {
        // The new rectangle is built in full from the old one before it is assigned, so the size
        // is kept: {100, 100, 740, 400} moved to 500, 100 becomes {500, 100, 1140, 400}.
        _log.rect = {x, y, x + _log.rect.right - _log.rect.left, y + _log.rect.bottom - _log.rect.top};
        _log.calls.push_back("move");
    }
    void SetRect(const ConsoleWindowRect& rect) override
    {
        _log.rect = rect;
        _log.calls.push_back("set rect");
    }
    void SetCaption(const std::string& caption) override { _log.caption = caption; }
    void Show() override { _log.calls.push_back("show"); }
    bool AppendText(const std::string& text, const ConsoleTextFormat& format) override
    {
        _log.appended.push_back({text, format});
        return true;
    }
    // Joins the pieces in the order they were appended, with nothing in between. Line ends are
    // present only where the console wrote them.
    std::string GetPlainText() override
    {
        std::string all;
        for (const auto& piece : _log.appended)
            all += piece.text;
        return all;
    }
    void ClearText() override
    {
        _log.appended.clear();
        _log.calls.push_back("clear");
    }
    void CopySelection() override { _log.calls.push_back("copy"); }
    void SelectAll() override { _log.calls.push_back("select all"); }
    bool AskSavePath(std::string& path) override
    {
        path = _log.savePath;
        return !path.empty();
    }
    void PostDrain() override { ++_log.drainsPosted; }

private:
    WindowLog& _log;
};

// Supplies parent rectangles and views to the console. The views it creates belong to the console;
// the factory keeps no pointer to them.
class HeadlessFactory : public Corvane::IConsoleWindowFactory
{
public:
    explicit HeadlessFactory(WindowLog& log) : _log(log) {}

    bool GetParentRect(WindowHandle parent, ConsoleWindowRect& rect) override
    {
        // A null parent means the desktop. Any other handle must have been entered in parents
        // first, since at throws for an unknown key.
        rect = parent ? parents.at(parent) : desktop;
        return true;
    }
    Corvane::IConsoleWindowView* CreateView(Console_Windows*, WindowHandle parent, const ConsoleWindowRect& rect,
                                            const std::string& caption) override
    {
        lastParent = parent;
        // The parent is noted even when creation is set to fail. The null result is how the
        // console learns that there is no window.
        return failCreate ? nullptr : new HeadlessView(_log, rect, caption);
    }

    ConsoleWindowRect desktop{0, 0, 1920, 1080};
    std::map<WindowHandle, ConsoleWindowRect> parents;
    WindowHandle lastParent = nullptr;
    bool failCreate = false;

private:
    WindowLog& _log;
};

int g_parentWindow;
// The address of a static int gives a unique handle that is not null. It is used only as a key and
// never points to a window.
WindowHandle const kParent = &g_parentWindow;

class ConsoleWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The last window position is kept for the whole process. Without this reset, a test would
        // open its window where an earlier test had left it.
        Console_Windows::ForgetRememberedPlacement();
        factory.parents[kParent] = {100, 100, 500, 400};
        Corvane::SetConsoleWindowFactory(&factory);
    }
    // The installed factory is a member of the fixture, so the global pointer has to be cleared
    // before that member is destroyed.
    void TearDown() override { Corvane::SetConsoleWindowFactory(nullptr); }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& piece : log.appended)
            texts.push_back(piece.text);
        return texts;
    }

    // The order of these members matters. They are destroyed in reverse, so the console goes
    // first, while the manager it points to and the log its view writes to still exist.
    WindowLog log;
    HeadlessFactory factory{log};
    MgrConsole manager;
    Console_Windows console{&manager};
};

TEST(ConsoleWindowPlacement, WindowRectangleForEachPlacement)
{
    struct Case
    {
        ConsoleWindowRect parent;
        int placement;
        int x;
        int y;
    };
    const ConsoleWindowRect small{100, 100, 500, 400};
    // Placement 0 centres on the parent, 1 puts the window to its left, 2 to its right, 3 below
    // and 4 above; other values use the parent's own corner. For a parent 1643 wide at 1000,
    // centring gives 1000 + (1643 - 640) / 2 = 1501. Negative results are raised to 0.
    const Case cases[] = {
        {small, 0, 100, 100},  // parent smaller than the window: not left of or above the parent
        {small, 1, 0, 100},    // -540 raised to 0
        {small, 2, 500, 100},
        {small, 3, 100, 400},
        {small, 4, 100, 0},    // -200 raised to 0
        {small, 5, 100, 100},
        {small, -1, 100, 100},
        {{0, 0, 1920, 1080}, 0, 640, 390},
        {{1000, 500, 1641, 801}, 0, 1000, 500},  // halves truncate
        {{1000, 500, 2643, 1303}, 0, 1501, 751},
        {{1000, 500, 1800, 900}, 1, 360, 500},
        {{1000, 500, 1800, 900}, 4, 1000, 200},
        {{-300, -50, 700, 1000}, 0, 0, 325},   // -120 raised to 0
    };
    for (const Case& c : cases) {
        const ConsoleWindowRect rect = Console_Windows::ComputeWindowRect(c.parent, c.placement);
        // The window is 640 by 300 in every case, whatever the size of the parent.
        EXPECT_EQ(rect, (ConsoleWindowRect{c.x, c.y, c.x + 640, c.y + 300}))
            << "parent " << c.parent.left << "," << c.parent.top << " placement " << c.placement;
    }
}

TEST(ConsoleWindowCaption, KeepsTheFirst254Characters)
{
    EXPECT_EQ(Console_Windows::MakeCaption("Tundral SDK Console"), "Tundral SDK Console");
    EXPECT_EQ(Console_Windows::MakeCaption(std::string(300, 't')), std::string(254, 't'));
    // Each of these characters takes two bytes in UTF-8, so the expected caption of 254 characters
    // is 508 bytes long. A cut at 254 bytes would leave only 127 of them.
    std::string accented;
    for (int i = 0; i < 300; ++i)
        accented += "\xc3\xa9";
    std::string expected;
    for (int i = 0; i < 254; ++i)
        expected += "\xc3\xa9";
    EXPECT_EQ(Console_Windows::MakeCaption(accented), expected) << "cut at characters, not bytes";
    // The byte 0xff never occurs in valid UTF-8. Each such byte counts as one character, so
    // malformed text is cut at 254 as well.
    EXPECT_EQ(Console_Windows::MakeCaption(std::string(300, '\xff')), std::string(254, '\xff'));
}

TEST(ConsoleWindowFormat, ColourAndWeightByLevel)
{
    // Indexed by level, from Silent at 0 to Debug at 5. The first field is the weight, the other
    // three are the colour.
    const ConsoleTextFormat expected[] = {
        {false, 0, 0, 0}, {true, 200, 0, 0}, {true, 200, 0, 255}, {true, 0, 0, 0}, {false, 0, 0, 0}, {false, 120, 120, 120},
    };
    for (int level = 0; level <= 5; ++level)
        EXPECT_EQ(Console_Windows::FormatForLevel(level), expected[level]) << level;
}

TEST(ConsoleWindowNoToolkit, OpeningAnswersFalse)
{
    // This test does not use the fixture, so it makes sure itself that no factory is installed.
    Corvane::SetConsoleWindowFactory(nullptr);
    MgrConsole manager;
    Console_Windows console(&manager);
    EXPECT_FALSE(console.Open(nullptr, 0));
    EXPECT_FALSE(console.IsOpen());
    EXPECT_FALSE(console.SetPlacement(1));
    // Nothing to assert: with no window ever opened, the write simply has to return.
    console.Write(IConsole::Line, IConsole::Error, "nowhere\n");
}

TEST_F(ConsoleWindow, OpensThroughItsControlInterface)
{
    // The cast is not checked at run time, so the calls through ui below depend on type 0 handing
    // out exactly this interface.
    auto* ui = static_cast<Corvane::IUIConsoleInterface*>(console.GetInterface(0));
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->GetInterfaceType(), 0);
    EXPECT_EQ(console.GetInterface(1), nullptr);
    EXPECT_EQ(console.GetInterface(2), nullptr);

    ASSERT_TRUE(ui->Open(kParent, 3));
    EXPECT_TRUE(console.IsOpen());
    EXPECT_EQ(factory.lastParent, kParent);
    // Placement 3 takes the parent's left edge, 100, and its bottom edge, 400, as the window's
    // corner.
    EXPECT_EQ(log.rect, (ConsoleWindowRect{100, 400, 740, 700}));
    EXPECT_EQ(log.caption, "Tundral SDK Console");
    EXPECT_EQ(log.calls, std::vector<std::string>{"show"});

    // A second Open answers true but creates no second view.
    EXPECT_TRUE(ui->Open(kParent, 1)) << "already open";
    EXPECT_EQ(log.views, 1);
}

TEST_F(ConsoleWindow, WithoutAParentItIsCentredOnTheDesktop)
{
    ASSERT_TRUE(console.Open(nullptr, 2));
    // Placement 2 is ignored without a parent: (1920 - 640) / 2 = 640 and (1080 - 300) / 2 = 390.
    EXPECT_EQ(log.rect, (ConsoleWindowRect{640, 390, 1280, 690}));
}

TEST_F(ConsoleWindow, FailingToCreateTheWindowAnswersFalse)
{
    factory.failCreate = true;
    EXPECT_FALSE(console.Open(kParent, 0));
    EXPECT_FALSE(console.IsOpen());
    // A message written before the first successful opening is not kept for later, as the empty
    // log after the second Open shows.
    console.Write(IConsole::Line, IConsole::Info, "not opened once: dropped\n");
    factory.failCreate = false;
    ASSERT_TRUE(console.Open(kParent, 0));
    EXPECT_TRUE(log.appended.empty());
}

TEST_F(ConsoleWindow, PlacementMovesAnOpenWindowOnly)
{
    // With no window there is nothing to move, and the call says so by answering false.
    EXPECT_FALSE(console.SetPlacement(2));
    ASSERT_TRUE(console.Open(kParent, 0));
    EXPECT_TRUE(console.SetPlacement(2));
    EXPECT_EQ(log.rect, (ConsoleWindowRect{500, 100, 1140, 400}));
    EXPECT_TRUE(console.SetPlacement(1));
    // The left side would be 100 - 640 = -540, which is raised to 0.
    EXPECT_EQ(log.rect, (ConsoleWindowRect{0, 100, 640, 400}));
}

TEST_F(ConsoleWindow, TitleWaitsForTheWindowAndIsCut)
{
    // False only means that no window shows the title yet. The title is kept, already cut to 254
    // characters, and becomes the caption on opening.
    EXPECT_FALSE(console.SetTitle(std::string(300, 'T')));
    ASSERT_TRUE(console.Open(kParent, 0));
    EXPECT_EQ(log.caption, std::string(254, 'T'));
    EXPECT_TRUE(console.SetTitle("Render log"));
    EXPECT_EQ(log.caption, "Render log");
    EXPECT_EQ(console.GetTitle(), "Render log");
}

TEST_F(ConsoleWindow, ReopeningPutsTheWindowWhereTheUserLeftIt)
{
    ASSERT_TRUE(console.Open(kParent, 0));
    log.rect = {300, 200, 1000, 600};  // the user moved and resized it
    EXPECT_TRUE(console.Close());
    EXPECT_FALSE(console.IsOpen());
    EXPECT_EQ(log.destroyed, 1);

    // Forgets the calls of the first opening, so the list checked below holds those of the second
    // one alone.
    log.calls.clear();
    ASSERT_TRUE(console.Open(kParent, 4));
    // The remembered rectangle wins over placement 4, and it brings back the size too, 700 by 400
    // instead of 640 by 300.
    EXPECT_EQ(log.rect, (ConsoleWindowRect{300, 200, 1000, 600}));
    // The rectangle is set before the window is shown, so it does not first appear somewhere else
    // and then jump.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"set rect", "show"}));

    // The remembered place is the process's, not the console's.
    EXPECT_TRUE(console.Close());
    Console_Windows other(&manager);
    ASSERT_TRUE(other.Open(nullptr, 0));
    EXPECT_EQ(log.rect, (ConsoleWindowRect{300, 200, 1000, 600}));
}

TEST_F(ConsoleWindow, UserClosingTheWindowIsRememberedToo)
{
    ASSERT_TRUE(console.Open(kParent, 0));
    log.rect = {10, 20, 650, 320};
    // Plays the toolkit reporting that the user closed the window. The console has to read the
    // rectangle before it deletes the view, or the place would be lost.
    console.WindowDestroyed();
    EXPECT_FALSE(console.IsOpen());
    EXPECT_EQ(log.destroyed, 1);
    console.Write(IConsole::Line, IConsole::Info, "while closed\n");
    EXPECT_TRUE(log.appended.empty());
    ASSERT_TRUE(console.Open(kParent, 0));
    EXPECT_EQ(log.rect, (ConsoleWindowRect{10, 20, 650, 320}));
}

TEST_F(ConsoleWindow, LinesAreIndentedByBlockAndFilteredByVerbosity)
{
    ASSERT_TRUE(console.Open(kParent, 0));
    console.Write(IConsole::BlockBegin, IConsole::Info, "Load");
    console.Write(IConsole::Line, IConsole::Info, "x\n");
    console.Write(IConsole::Line, IConsole::Debug, "hidden\n");
    console.Write(IConsole::BlockBegin, IConsole::Warning, "Inner");
    console.Write(IConsole::BlockEnd, IConsole::Warning, "inner done");
    console.Write(IConsole::BlockEnd, IConsole::Info, "done");
    console.Write(IConsole::BlockEnd, IConsole::Info, "extra end");
    console.Write(IConsole::Line, IConsole::Silent, "top\n");
    // Block lines get a line end here but no brace or level prefix, unlike on standard output. An
    // end line keeps the indent of the block it closes, so "inner done" has eight spaces, and the
    // extra end leaves the depth at zero. The filtered Debug line leaves no trace.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Load\n", "    x\n", "    Inner\n", "        inner done\n",
                                                 "    done\n", "extra end\n", "top\n"}));
    EXPECT_EQ(log.appended[2].format, (ConsoleTextFormat{true, 200, 0, 255}));
    EXPECT_EQ(log.appended[6].format, (ConsoleTextFormat{false, 0, 0, 0}));

    // The console follows the manager's verbosity at the time of each write, so the change applies
    // to a window that is already open.
    manager.SetVerbosity(5);
    console.Write(IConsole::Line, IConsole::Debug, "shown\n");
    EXPECT_EQ(log.appended.back().text, "shown\n");
    EXPECT_EQ(log.appended.back().format, (ConsoleTextFormat{false, 120, 120, 120}));
}

TEST_F(ConsoleWindow, MessagesFromOtherThreadsWaitForTheWindowThreadInOrder)
{
    console.Write(IConsole::Line, IConsole::Info, "before the first opening\n");
    ASSERT_TRUE(console.Open(kParent, 0));

    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            console.Write(IConsole::Line, IConsole::Error, ("worker " + std::to_string(i) + "\n").c_str());
    });
    // Joining first makes the outcome certain: all three messages are queued before the checks,
    // and the log is not read while another thread could touch it.
    worker.join();
    EXPECT_TRUE(log.appended.empty()) << "nothing is shown off the window's thread";
    EXPECT_EQ(log.drainsPosted, 3);

    // A message on the window's thread first shows everything queued before it.
    console.Write(IConsole::Line, IConsole::Info, "main\n");
    // The message from before the first opening is absent, and the queued ones come ahead of
    // "main" although nothing drained them explicitly.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"worker 0\n", "worker 1\n", "worker 2\n", "main\n"}));
    EXPECT_EQ(log.appended[0].format, (ConsoleTextFormat{true, 200, 0, 0}));

    std::thread late([&] { console.Write(IConsole::Line, IConsole::Info, "late\n"); });
    late.join();
    // Does by hand what the posted drain would lead to on the window's thread.
    console.DrainQueue();
    EXPECT_EQ(log.appended.back().text, "late\n");
}

TEST_F(ConsoleWindow, MessagesQueuedWhileClosedAreDropped)
{
    ASSERT_TRUE(console.Open(kParent, 0));
    ASSERT_TRUE(console.Close());
    std::thread worker([&] { console.Write(IConsole::Line, IConsole::Info, "while closed\n"); });
    worker.join();
    EXPECT_EQ(log.drainsPosted, 0) << "no window to post to";
    // Draining both while closed and after reopening shows that the message is gone for good, not
    // merely held back.
    console.DrainQueue();
    ASSERT_TRUE(console.Open(kParent, 0));
    console.DrainQueue();
    EXPECT_TRUE(log.appended.empty());
}

namespace {

// Lets a test see how many messages wait for the window's thread.
class ProbedConsole : public Console_Windows
{
public:
    using Console_Windows::Console_Windows;
    // Takes the console's own lock because writers on other threads may change the queue. No queue
    // at all counts as zero messages.
    size_t Queued()
    {
        std::lock_guard guard(_queueLock);
        return _queue ? _queue->size() : 0;
    }
};

} // namespace

TEST_F(ConsoleWindow, ClosedWindowQueuesNothingForItsThread)
{
    // A worker that keeps logging while the window is closed, with the window's thread silent,
    // must not pile its messages up in memory.
    ProbedConsole probed(&manager);
    ASSERT_TRUE(probed.Open(kParent, 0));
    ASSERT_TRUE(probed.Close());
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            probed.Write(IConsole::Line, IConsole::Info, "while closed\n");
    });
    worker.join();
    EXPECT_EQ(probed.Queued(), 0u);

    // Once open again, other threads' messages wait for the window's thread as before.
    ASSERT_TRUE(probed.Open(kParent, 0));
    std::thread again([&] { probed.Write(IConsole::Line, IConsole::Info, "open again\n"); });
    again.join();
    // Exactly one message waits, so none of the thousand written while closed has come back with
    // the new window.
    EXPECT_EQ(probed.Queued(), 1u);
    probed.DrainQueue();
    EXPECT_EQ(Texts(), std::vector<std::string>{"open again\n"});
}

TEST_F(ConsoleWindow, ManyWritersKeepEachThreadsOrder)
{
    ASSERT_TRUE(console.Open(kParent, 0));
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                console.Write(IConsole::Line, IConsole::Info, (std::to_string(t) + " " + std::to_string(i)).c_str());
        });
    for (std::thread& writer : writers)
        writer.join();
    console.DrainQueue();
    ASSERT_EQ(log.appended.size(), static_cast<size_t>(kThreads * kEach));
    // Holds the next message number expected from each writer. Messages of different writers may
    // be mixed freely; only the order within one writer is fixed.
    std::vector<int> next(kThreads, 0);
    for (const auto& piece : log.appended) {
        // Conversion stops at the space, so "2 17" gives writer 2, and the text after the space
        // gives message 17.
        const int thread = std::stoi(piece.text);
        ASSERT_EQ(std::stoi(piece.text.substr(piece.text.find(' ') + 1)), next[thread]++);
    }
}

TEST_F(ConsoleWindow, MenuCommands)
{
    ASSERT_TRUE(console.Open(kParent, 0));
    // The verbosity commands run from 9005 for 0 to 9010 for 5, so the default verbosity of 3
    // answers 9008.
    EXPECT_EQ(console.GetVerbosityCommand(), 9008);
    console.HandleCommand(9010);  // "&Debug"
    EXPECT_EQ(manager.GetVerbosity(), 5);
    EXPECT_EQ(console.GetVerbosityCommand(), 9010);
    console.HandleCommand(9005);
    EXPECT_EQ(manager.GetVerbosity(), 0);

    console.Write(IConsole::Line, IConsole::Silent, "text\n");
    console.HandleCommand(9013);
    console.HandleCommand(9015);
    console.HandleCommand(9014);
    console.HandleCommand(9002);
    // This number follows directly after the last verbosity command. It must not be taken for a
    // verbosity of 6, which the check for 0 below confirms.
    console.HandleCommand(9011);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"show", "copy", "select all", "clear"}));
    EXPECT_TRUE(log.appended.empty());
    EXPECT_EQ(manager.GetVerbosity(), 0);

    console.HandleCommand(9001);
    EXPECT_FALSE(console.IsOpen());
    EXPECT_EQ(log.destroyed, 1);
}

TEST_F(ConsoleWindow, SaveAsReplacesTheFileWithTheText)
{
    Corvane::Testing::TempDir dir;
    const std::string path = dir.File("console.txt");
    // The old content is longer than the 5290 bytes of the new text, so a save that overwrote
    // without truncating would leave a tail of it behind.
    Corvane::Testing::WriteFileText(path, std::string(10000, 'o'));
    ASSERT_TRUE(console.Open(kParent, 0));
    std::string expected;
    for (int i = 0; i < 600; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        console.Write(IConsole::Line, IConsole::Info, line.c_str());
        expected += line;
    }

    // The save path is still empty, so the view answers false and the file must stay as it was.
    console.HandleCommand(9003);  // cancelled: nothing happens
    EXPECT_EQ(Corvane::Testing::ReadFileText(path), std::string(10000, 'o'));

    log.savePath = path;
    console.HandleCommand(9003);
    EXPECT_EQ(Corvane::Testing::ReadFileText(path), expected);

    EXPECT_FALSE(Console_Windows::SaveText(dir.File("missing/folder.txt"), "x"));
    // Empty text is a valid save. It succeeds and leaves an empty file.
    EXPECT_TRUE(Console_Windows::SaveText(path, ""));
    EXPECT_EQ(Corvane::Testing::ReadFileText(path), "");
}

TEST_F(ConsoleWindow, DestroyingTheConsoleTakesTheWindowAway)
{
    {
        Console_Windows temporary(&manager);
        ASSERT_TRUE(temporary.Open(kParent, 0));
        std::thread worker([&] { temporary.Write(IConsole::Line, IConsole::Info, "queued\n"); });
        // The worker uses the console by reference, so it has to finish before the scope ends and
        // the console is destroyed.
        worker.join();
    }
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(log.appended.size(), 1u) << "the queue is drained first";
}

TEST_F(ConsoleWindow, ManagerOpensTheActiveWindowConsole)
{
    // The manager uses its own builtin console 2, not the fixture's console, which stays closed.
    // The single view destroyed at the end is therefore the manager's.
    ASSERT_TRUE(manager.ActivateBuiltinConsole(2));
    EXPECT_TRUE(manager.OpenConsoleWindow(kParent, 2));
    EXPECT_EQ(log.rect, (ConsoleWindowRect{500, 100, 1140, 400}));
    EXPECT_TRUE(manager.SetConsoleWindowTitle("Log"));
    EXPECT_EQ(log.caption, "Log");
    manager.Error("bad %d\n", 1);
    EXPECT_EQ(log.appended.back().text, "bad 1\n");
    EXPECT_TRUE(manager.CloseConsoleWindow());
    EXPECT_EQ(log.destroyed, 1);
}

} // namespace
