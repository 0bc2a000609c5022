/*
 * Checks the console manager by registering recording consoles with it and comparing what they
 * received. Messages go in through the manager, are formatted once, and come out as entries with a
 * type, a level and UTF-8 text. Other tests follow ownership: which removals delete a console, and
 * what becomes of the active one. Consoles on the stack must be taken out with a false delete
 * argument before the test ends, because the manager deletes whatever is still registered when it
 * is destroyed. The window slot's factory and the process-wide manager are shared between tests,
 * so a test that changes the factory has to put it back.
 */
#include "core/AutoConsoleBlock.h"
#include "core/ConsoleWindows.h"
#include "core/IUIConsoleInterface.h"
#include "core/MgrConsole.h"

#include "testsupport/RecordingConsole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Corvane::IConsole;
using Corvane::MgrConsole;
using Corvane::Testing::RecordingAssertHandler;
using Corvane::Testing::RecordingConsole;
using Corvane::Testing::ScopedAssertHandler;

namespace {

// A console with a window interface that records what the manager asks of it.
class FakeWindowConsole : public RecordingConsole
{
public:
    // Logs each call with its argument as one string, so a test can compare order and values at
    // once. The window calls all return true, so a false result from the manager means that the
    // call did not get this far.
    class Window : public Corvane::IUIConsoleInterface
    {
    public:
        int GetInterfaceType() override { return 0; }
        bool Open(Corvane::WindowHandle parent, int placement) override
        {
            calls.push_back("open " + std::to_string(placement));
            lastParent = parent;
            return true;
        }
        bool SetPlacement(int placement) override
        {
            calls.push_back("place " + std::to_string(placement));
            return true;
        }
        bool SetTitle(const std::string& title) override
        {
            calls.push_back("title " + title);
            return true;
        }
        bool Close() override
        {
            calls.push_back("close");
            return true;
        }
        std::vector<std::string> calls;
        Corvane::WindowHandle lastParent = nullptr;
    };

    // The flag must outlive the console, since the destructor writes through the pointer. Consoles
    // whose destruction is of no interest pass nothing.
    explicit FakeWindowConsole(bool* destroyed = nullptr) : _destroyed(destroyed) {}
    ~FakeWindowConsole() override
    {
        if (_destroyed)
            *_destroyed = true;
    }
    // The interface is a member, so the returned pointer is valid only as long as the console
    // itself.
    Corvane::InterfaceBase* GetInterface(int kind) override { return kind == 0 ? &window : nullptr; }

    Window window;

private:
    bool* _destroyed;
};

// The factory is a plain function that receives only the manager, so the flag it hands to new
// consoles has to live at namespace scope.
bool g_slotConsoleDestroyed = false;

// Returns a heap object, because the manager deletes the consoles of its builtin slots.
IConsole* CreateTrackedConsole(MgrConsole*)
{
    return new FakeWindowConsole(&g_slotConsoleDestroyed);
}

// Installs a factory for the window slot for one test.
class WindowSlotFactory
{
public:
    // The flag is cleared first, so that a console destroyed in an earlier test cannot make this
    // one pass.
    WindowSlotFactory()
    {
        g_slotConsoleDestroyed = false;
        MgrConsole::SetBuiltinConsoleFactory(2, &CreateTrackedConsole);
    }
    // The factory setting is static and outlives any manager; without this, later tests that use
    // slot 2 would get the tracked console.
    ~WindowSlotFactory() { MgrConsole::SetBuiltinConsoleFactory(2, &Corvane::Console_Windows::CreateBuiltin); }
};

// Records the consoles in the order they are visited. The console is stored before the comparison,
// so the one that stops the walk is itself in the list. With stopAt left null the walk runs to its
// end.
struct Visitor
{
    bool Visit(IConsole* console)
    {
        visited.push_back(console);
        return console != stopAt;
    }
    std::vector<IConsole*> visited;
    IConsole* stopAt = nullptr;
};

// Counts builtin and added consoles alike, since the walk covers both.
int CountConsoles(MgrConsole& manager)
{
    Visitor visitor;
    // The delegate keeps the address of the visitor, which therefore has to live until the walk
    // returns.
    manager.ForEachConsole(fastdelegate::MakeDelegate(&visitor, &Visitor::Visit));
    return static_cast<int>(visitor.visited.size());
}

} // namespace

TEST(MgrConsole, FormatsNarrowMessagesAndDeliversTypeAndLevel)
{
    MgrConsole manager;
    RecordingConsole console;
    // Nothing below means anything if the console was not registered, hence an assertion that ends
    // the test.
    ASSERT_TRUE(manager.AddConsole(&console));

    manager.Info("%s=%d\n", "x", 5);
    manager.Debug("d\n");
    manager.Verbose("v\n");
    manager.Warning("w\n");
    manager.Error("e %.1f\n", 1.5);
    // A message sent with the Silent level is still handed to the console; the manager passes the
    // level on and does not filter here.
    manager.Message(IConsole::Line, IConsole::Silent, "s\n");
    // Block messages are formatted like lines: "open %d" with 1 arrives as "open 1", without an
    // added line break.
    manager.BlockBegin(IConsole::Verbose, "open %d", 1);
    manager.BlockEnd(IConsole::Verbose, "close");

    struct Expected
    {
        IConsole::MessageType type;
        IConsole::VerbosityLevel level;
        const char* text;
    };
    const Expected expected[] = {
        {IConsole::Line, IConsole::Info, "x=5\n"},       {IConsole::Line, IConsole::Debug, "d\n"},
        {IConsole::Line, IConsole::Verbose, "v\n"},      {IConsole::Line, IConsole::Warning, "w\n"},
        {IConsole::Line, IConsole::Error, "e 1.5\n"},    {IConsole::Line, IConsole::Silent, "s\n"},
        {IConsole::BlockBegin, IConsole::Verbose, "open 1"}, {IConsole::BlockEnd, IConsole::Verbose, "close"},
    };
    // Must stop the test on a mismatch, because the loop indexes both arrays with the same
    // counter.
    ASSERT_EQ(console.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(console.entries[i].type, expected[i].type) << i;
        EXPECT_EQ(console.entries[i].level, expected[i].level) << i;
        EXPECT_EQ(console.entries[i].text, expected[i].text) << i;
    }
    // The console is on the stack and dies before the manager, so it has to be unregistered
    // without being deleted.
    manager.RemoveAllConsoles(false);
}

TEST(MgrConsole, WideMessagesArriveAsUtf8)
{
    MgrConsole manager;
    RecordingConsole console;
    manager.AddConsole(&console);

    // The text covers UTF-8 sequences of different lengths: U+00E9 becomes two bytes, U+65E5 three
    // and U+1F600 four. Where wchar_t has 16 bits the last one is a surrogate pair that must be
    // joined into one sequence.
    manager.Info(L"caf\u00e9 %ls %d\n", L"\u65e5\U0001F600", 3);
    // A message that formats to nothing is still delivered as an entry.
    manager.Warning(L"%ls", L"");
    // In a wide format, %s takes a narrow string and %ls a wide one.
    manager.BlockBegin(IConsole::Info, L"%s", "narrow");
    // 5000 characters of two UTF-8 bytes each give 10000 bytes, so a fixed buffer of a few
    // thousand characters would show up as cut text.
    std::wstring longText(5000, L'\u00e4');
    manager.Debug(L"%ls", longText.c_str());

    ASSERT_EQ(console.entries.size(), 4u);
    EXPECT_EQ(console.entries[0].text, "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80 3\n");
    EXPECT_EQ(console.entries[1].text, "");
    EXPECT_EQ(console.entries[2].text, "narrow");
    EXPECT_EQ(console.entries[2].type, IConsole::BlockBegin);
    std::string expectedLong;
    for (int i = 0; i < 5000; ++i)
        expectedLong += "\xc3\xa4";
    EXPECT_EQ(console.entries[3].text, expectedLong) << "nothing may be cut";

    // A narrow argument the C locale cannot widen fails the format; the message still arrives.
    manager.Info(L"%s", "caf\xc3\xa9");
    ASSERT_EQ(console.entries.size(), 5u);
    // Whether the conversion succeeds depends on the locale and the C library, so both outcomes
    // are accepted, but not a partly converted text.
    EXPECT_TRUE(console.entries[4].text.empty() || console.entries[4].text == "caf\xc3\xa9");
    manager.RemoveAllConsoles(false);
}

TEST(MgrConsole, AddConsoleRefusesDuplicatesAndNull)
{
    MgrConsole manager;
    RecordingConsole console;
    EXPECT_TRUE(manager.AddConsole(&console));
    EXPECT_FALSE(manager.AddConsole(&console));
    EXPECT_FALSE(manager.AddConsole(nullptr));
    // Fetching the slot registers its console, so adding the same pointer afterwards counts as a
    // duplicate.
    IConsole* builtin = manager.GetBuiltinConsole(0);
    EXPECT_FALSE(manager.AddConsole(builtin));

    manager.Info("once\n");
    // One entry shows that the refused second registration left no trace; a double entry would
    // deliver the line twice.
    EXPECT_EQ(console.entries.size(), 1u);
    manager.RemoveConsole(&console, false);
}

TEST(MgrConsole, BuiltinSlots)
{
    MgrConsole manager;
    EXPECT_EQ(manager.GetBuiltinConsole(5), nullptr);
    EXPECT_EQ(manager.GetBuiltinConsole(-1), nullptr);
    // Asking for an index out of range creates nothing, and a new manager starts without consoles.
    EXPECT_EQ(CountConsoles(manager), 0);

    IConsole* null = manager.GetBuiltinConsole(0);
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->GetInterface(0), nullptr);
    EXPECT_EQ(manager.GetBuiltinConsole(0), null) << "created once";
    ASSERT_NE(manager.GetBuiltinConsole(1), nullptr);
    // Slots 0 and 1 were filled by the first request for each; the repeated request for slot 0
    // added nothing.
    EXPECT_EQ(CountConsoles(manager), 2);

    // Slot 2 holds the window console, which cannot open while no window toolkit is registered.
    IConsole* window = manager.GetBuiltinConsole(2);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->GetInterface(0), nullptr);
    // Activation succeeds although the window cannot open, so the false result on the next line
    // comes from the opening itself and not from a missing active console.
    EXPECT_TRUE(manager.ActivateBuiltinConsole(2));
    EXPECT_FALSE(manager.OpenConsoleWindow(nullptr, 0));
    EXPECT_FALSE(MgrConsole::SetBuiltinConsoleFactory(5, nullptr));
}

TEST(MgrConsole, RemovingABuiltinConsoleAlwaysDeletesIt)
{
    // Declared before the manager, so that it is destroyed after it and the factory stays in place
    // for the manager's whole life.
    WindowSlotFactory factory;
    MgrConsole manager;
    IConsole* window = manager.GetBuiltinConsole(2);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(manager.ActivateBuiltinConsole(2));

    // The false argument is ignored for a builtin console: the manager created it, so the manager
    // deletes it.
    manager.RemoveConsole(window, false);
    EXPECT_TRUE(g_slotConsoleDestroyed);
    EXPECT_FALSE(manager.OpenConsoleWindow(nullptr, 0)) << "the active console was cleared";

    // The first removal set the flag, so it is cleared before the second way of removal is tried.
    g_slotConsoleDestroyed = false;
    // The emptied slot is filled again by the factory on the next request.
    IConsole* fresh = manager.GetBuiltinConsole(2);
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(manager.SetActiveConsole(fresh));
    manager.RemoveBuiltinConsole(2);
    EXPECT_TRUE(g_slotConsoleDestroyed);
    // The tracked console's Close returns true, so false here can only mean that no active console
    // is left.
    EXPECT_FALSE(manager.CloseConsoleWindow()) << "a removed slot leaves no dangling active console";
    EXPECT_EQ(CountConsoles(manager), 0);
}

TEST(MgrConsole, RemoveConsoleOfRegisteredConsoles)
{
    MgrConsole manager;
    bool destroyed = false;
    // On the heap, because the manager is told to delete it below.
    auto* owned = new FakeWindowConsole(&destroyed);
    RecordingConsole kept;
    manager.AddConsole(owned);
    manager.AddConsole(&kept);

    RecordingConsole stranger;
    // The delete argument applies to registered consoles only. This one is on the stack, so
    // deleting it would be an error, and the count shows that the others were left alone.
    manager.RemoveConsole(&stranger, true);
    manager.RemoveConsole(nullptr, true);
    EXPECT_EQ(CountConsoles(manager), 2);

    manager.RemoveConsole(owned, true);
    EXPECT_TRUE(destroyed);
    // Delivery goes on to the remaining console after its neighbour has been deleted.
    manager.Info("after\n");
    EXPECT_EQ(kept.Texts(), std::vector<std::string>{"after\n"});

    manager.RemoveConsole(&kept, false);
    EXPECT_EQ(CountConsoles(manager), 0);
}

TEST(MgrConsole, RemoveAllConsoles)
{
    // Declared outside the inner scope, because it is written when the manager is destroyed at the
    // end of that scope.
    bool destroyed = false;
    {
        MgrConsole manager;
        RecordingConsole kept;
        auto* owned = new FakeWindowConsole(&destroyed);
        manager.AddConsole(&kept);
        manager.AddConsole(owned);
        manager.SetActiveConsole(owned);
        IConsole* builtin = manager.GetBuiltinConsole(0);

        // With false, every console is handed back undeleted, the builtin one included. This
        // differs from RemoveConsole, which deletes a builtin console whatever the argument, and
        // it is why the test deletes the builtin console itself.
        manager.RemoveAllConsoles(false);
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(CountConsoles(manager), 0);
        // The tracked window would have returned true, so the active console was cleared together
        // with the list.
        EXPECT_FALSE(manager.OpenConsoleWindow(nullptr, 0));
        delete builtin;

        // Registered again, the manager's own destruction deletes it.
        manager.AddConsole(owned);
    }
    EXPECT_TRUE(destroyed);
}

TEST(MgrConsole, ForEachConsoleSkipsEmptySlotsAndStopsAtFalse)
{
    MgrConsole manager;
    RecordingConsole a, b, c;
    manager.AddConsole(&a);
    manager.AddConsole(&b);
    manager.AddConsole(&c);
    // Created after the others were added, yet expected first: the walk goes through the builtin
    // slots before the added consoles. Slot 0 was not requested, so it is empty and must not show
    // up as a null entry.
    IConsole* stdoutConsole = manager.GetBuiltinConsole(1);

    Visitor all;
    EXPECT_TRUE(manager.ForEachConsole(fastdelegate::MakeDelegate(&all, &Visitor::Visit)));
    EXPECT_EQ(all.visited, (std::vector<IConsole*>{stdoutConsole, &a, &b, &c}));

    Visitor stopping;
    stopping.stopAt = &b;
    // The walk returns false when a visitor ended it; the third added console is not reached.
    EXPECT_FALSE(manager.ForEachConsole(fastdelegate::MakeDelegate(&stopping, &Visitor::Visit)));
    EXPECT_EQ(stopping.visited, (std::vector<IConsole*>{stdoutConsole, &a, &b}));
    manager.RemoveConsole(&a, false);
    manager.RemoveConsole(&b, false);
    manager.RemoveConsole(&c, false);
}

TEST(MgrConsole, WindowOperationsReachTheActiveConsole)
{
    MgrConsole manager;
    // Without an active console each window operation reports failure.
    EXPECT_FALSE(manager.OpenConsoleWindow(nullptr, 0));
    EXPECT_FALSE(manager.SetConsoleWindowPlacement(1));
    EXPECT_FALSE(manager.SetConsoleWindowTitle("t"));
    EXPECT_FALSE(manager.CloseConsoleWindow());

    RecordingConsole noWindow;
    manager.AddConsole(&noWindow);
    manager.SetActiveConsole(&noWindow);
    // An active console is not enough; it must also offer a window interface.
    EXPECT_FALSE(manager.OpenConsoleWindow(nullptr, 0));

    FakeWindowConsole console;
    manager.AddConsole(&console);
    manager.SetActiveConsole(&console);
    // Serves only as a recognisable address for the parent handle; the fake window stores it and
    // does not read through it.
    int parent = 0;
    EXPECT_TRUE(manager.OpenConsoleWindow(&parent, 3));
    EXPECT_TRUE(manager.SetConsoleWindowPlacement(4));
    EXPECT_TRUE(manager.SetConsoleWindowTitle("Log"));
    EXPECT_TRUE(manager.CloseConsoleWindow());
    EXPECT_EQ(console.window.calls, (std::vector<std::string>{"open 3", "place 4", "title Log", "close"}));
    EXPECT_EQ(console.window.lastParent, &parent);
    manager.RemoveAllConsoles(false);
}

TEST(MgrConsole, OpensTheWindowOnWarningsAndErrorsWhenAsked)
{
    MgrConsole manager;
    RecordingConsole plain;
    manager.AddConsole(&plain);

    // No active console: nothing opens, the message is still written.
    manager.SetOpenWindowOnMessage(false, true, nullptr, 0);
    manager.Error("lost window\n");
    EXPECT_EQ(plain.Texts(), std::vector<std::string>{"lost window\n"});

    FakeWindowConsole console;
    manager.AddConsole(&console);
    manager.SetActiveConsole(&console);
    int parent = 0;

    // The first flag selects warnings and the second errors, so of the three messages below only
    // the warning opens the window, with placement 2.
    manager.SetOpenWindowOnMessage(true, false, &parent, 2);
    manager.Info("i\n");
    manager.Error("e\n");
    manager.Warning("w\n");
    EXPECT_EQ(console.window.calls, std::vector<std::string>{"open 2"});

    // The flags are swapped, so now only the error opens it, with placement 1. The fake was not
    // closed in between, so the manager asks again without regard to the earlier opening.
    manager.SetOpenWindowOnMessage(false, true, &parent, 1);
    manager.Warning("w\n");
    manager.Error("e\n");
    EXPECT_EQ(console.window.calls, (std::vector<std::string>{"open 2", "open 1"}));
    EXPECT_EQ(console.window.lastParent, &parent);
    manager.RemoveAllConsoles(false);
}

TEST(MgrConsole, AssertOnErrorRaisesEachErrorMessage)
{
    // Declared before the scope object that refers to it, so that it is still alive when that one
    // ends.
    RecordingAssertHandler handler(0);
    ScopedAssertHandler active(&handler);
    MgrConsole manager;
    EXPECT_FALSE(manager.GetAssertOnError());

    manager.Error("not raised\n");
    EXPECT_TRUE(handler.reports.empty());

    manager.SetAssertOnError(true);
    EXPECT_TRUE(manager.GetAssertOnError());
    manager.Warning("warnings are not raised\n");
    // Raised although no console is registered, so the assertion does not depend on delivery.
    manager.Error("disk %d full\n", 2);
    manager.Error(L"wide %ls\n", L"\u00fc");
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[0].expression, "false");
    EXPECT_EQ(handler.reports[0].message, "Console received an `Error` message: disk 2 full\n");
    // The wide message is converted before it is raised: U+00FC appears as the two bytes C3 BC
    // after the fixed prefix.
    EXPECT_EQ(handler.reports[1].message, "Console received an `Error` message: wide \xc3\xbc\n");
}

TEST(MgrConsole, VerbositySetting)
{
    MgrConsole manager;
    EXPECT_EQ(manager.GetVerbosity(), 3);
    manager.SetVerbosity(5);
    EXPECT_EQ(manager.GetVerbosity(), 5);
}

TEST(MgrConsole, ProcessWideManager)
{
    Corvane::IMgrConsole* manager = Corvane::GetMgrConsole();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(Corvane::GetMgrConsole(), manager);
    // Expects the default, so a test that changes the verbosity of this shared manager has to
    // restore it.
    EXPECT_EQ(manager->GetVerbosity(), 3);
}

TEST(AutoConsoleBlock, OpensAndClosesWithTextsAsTheyStand)
{
    MgrConsole manager;
    RecordingConsole console;
    manager.AddConsole(&console);
    {
        // The texts contain format conversions without arguments. Passing them on as a format
        // would read arguments that do not exist, so the block has to hand them over as plain
        // text.
        Corvane::AutoConsoleBlock block(&manager, IConsole::Verbose, "100% %s %d", "end %n");
        manager.Info("inside\n");
        // Copying writes no second opening, but each of the two objects writes a closing when it
        // is destroyed. With the line in between that makes 1 + 1 + 2 = 4 entries.
        Corvane::AutoConsoleBlock copy(block);
    }
    ASSERT_EQ(console.entries.size(), 4u);
    EXPECT_EQ(console.entries[0].type, IConsole::BlockBegin);
    EXPECT_EQ(console.entries[0].level, IConsole::Verbose);
    EXPECT_EQ(console.entries[0].text, "100% %s %d");
    EXPECT_EQ(console.entries[1].text, "inside\n");
    for (int i : {2, 3}) {
        EXPECT_EQ(console.entries[i].type, IConsole::BlockEnd);
        EXPECT_EQ(console.entries[i].level, IConsole::Verbose);
        EXPECT_EQ(console.entries[i].text, "end %n");
    }
    manager.RemoveAllConsoles(false);
}
