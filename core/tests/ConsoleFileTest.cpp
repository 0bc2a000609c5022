/*
 * Runs real console managers against temporary folders and compares the resulting log files byte
 * for byte. A test fetches the file console's settings interface, sets folder, name and format,
 * and then sends messages through the manager; the first message that gets through opens the file
 * and fixes those settings. Most tests end the manager in an inner scope before reading the log
 * back, and Normalised replaces the clock readings so that the expected text is constant. Further
 * tests cover a file held by another writer and the order of destruction at process exit.
 */
#include "core/ConsoleFile.h"
#include "core/IFileConsoleInterface.h"
#include "core/IMgrFiles.h"
#include "core/MgrConsole.h"

#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>
#include <unistd.h>

using Corvane::IConsole;
using Corvane::IFileConsoleInterface;
using Corvane::MgrConsole;
using Corvane::Testing::ReadFileText;
using Corvane::Testing::TempDir;
using Corvane::Testing::WriteFileText;

namespace {

// Built-in console 3 is the file console, and interface kind 1 its settings. The kind is checked
// before the static_cast, which would not notice a wrong type by itself. The result belongs to the
// console, so callers use it only while the manager lives.
IFileConsoleInterface* FileInterfaceOf(MgrConsole& manager)
{
    IConsole* console = manager.GetBuiltinConsole(3);
    if (!console)
        return nullptr;
    Corvane::InterfaceBase* base = console->GetInterface(1);
    if (!base || base->GetInterfaceType() != 1)
        return nullptr;
    return static_cast<IFileConsoleInterface*>(base);
}

// The log with its clock readings replaced, so whole files compare byte for byte.
std::string Normalised(const std::string& log)
{
    // The patterns are static so that they are compiled once. The date pattern expects English day
    // and month names and a day of one or two digits.
    static const std::regex date("Session started: [A-Z][a-z]+, [A-Z][a-z]+ [0-9]{1,2}, [0-9]{4} \\| ");
    static const std::regex time("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
    // The time pattern is applied to the whole log, so message text shaped like a clock time would
    // be replaced as well.
    return std::regex_replace(std::regex_replace(log, date, "Session started: DATE | "), time, "TIME");
}

// Changes the working folder for one test.
class WorkingFolder
{
public:
    // The member initialiser records the current folder before the body changes it. The working
    // folder belongs to the whole process, so the destructor has to put it back even when a test
    // returns early.
    explicit WorkingFolder(const std::filesystem::path& folder) : _previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(_previous); }

private:
    std::filesystem::path _previous;
};

} // namespace

TEST(ConsoleFile, HtmlLogLinesAreExactAndEscaped)
{
    TempDir dir;
    {
        MgrConsole manager;
        // Raises the limit so that level 5, which the default filters out, reaches the log too.
        manager.SetVerbosity(5);
        IFileConsoleInterface* file = FileInterfaceOf(manager);
        ASSERT_NE(file, nullptr);
        // Folder, name, format and title have to be set before the first message, because that
        // message opens the file and writes the header.
        file->SetDirectory(dir.Path().string());
        file->SetFilename("log.html");
        file->SetHtml(1);
        file->SetTitle("Scene <A> & \"B\"");

        // Level 0 is written without a font colour, while levels 1 to 5 each have their own. The
        // markup characters show that message text is escaped just like the title.
        for (int level = 0; level <= 5; ++level)
            manager.Message(IConsole::Line, static_cast<IConsole::VerbosityLevel>(level), "m%d <mat> & 'x' \"y\"\n", level);
        // The opening line of a block is written at the outer depth and then indents what follows;
        // the closing line is still indented and the depth drops after it. That is why "done"
        // carries the &emsp; and "after" does not.
        manager.BlockBegin(IConsole::Info, "Load");
        manager.Warning("inside\n");
        manager.BlockEnd(IConsole::Info, "done");
        manager.Info("after\n");
    }
    // The newline of a message stays inside the font element and only the header ends in \r\n. No
    // closing body or html tag is expected, even once the manager has gone.
    EXPECT_EQ(Normalised(ReadFileText(dir.File("log.html"))),
              "<html><head><title>Scene &lt;A&gt; &amp; &quot;B&quot;</title></head><body>"
              "<h2>Session started: DATE | TIME</h2>\r\n"
              "[TIME]  m0 &lt;mat&gt; &amp; &#39;x&#39; &quot;y&quot;\n<br>"
              "[TIME]  <font color=#FF0000>m1 &lt;mat&gt; &amp; &#39;x&#39; &quot;y&quot;\n</font><br>"
              "[TIME]  <font color=#FF00FF>m2 &lt;mat&gt; &amp; &#39;x&#39; &quot;y&quot;\n</font><br>"
              "[TIME]  <font color=#005000>m3 &lt;mat&gt; &amp; &#39;x&#39; &quot;y&quot;\n</font><br>"
              "[TIME]  <font color=#303030>m4 &lt;mat&gt; &amp; &#39;x&#39; &quot;y&quot;\n</font><br>"
              "[TIME]  <font color=#808080>m5 &lt;mat&gt; &amp; &#39;x&#39; &quot;y&quot;\n</font><br>"
              "[TIME]  <font color=#005000>Load</font><br>"
              "[TIME]  <font color=#FF00FF>&emsp;inside\n</font><br>"
              "[TIME]  <font color=#005000>&emsp;done</font><br>"
              "[TIME]  <font color=#005000>after\n</font><br>");
}

TEST(ConsoleFile, TextLogMarkersIndentationAndNegativeDepth)
{
    TempDir dir;
    {
        MgrConsole manager;
        IFileConsoleInterface* file = FileInterfaceOf(manager);
        ASSERT_NE(file, nullptr);
        file->SetDirectory(dir.Path().string());
        file->SetFilename("log.txt");

        // The default verbosity holds back Debug and, further down, Verbose.
        manager.Debug("filtered\n");
        // Level 0 and the out-of-range level -1 both pass the filter and get the [U] marker, which
        // has no space after it.
        manager.Message(IConsole::Line, IConsole::Silent, "silent");
        manager.Message(IConsole::Line, static_cast<IConsole::VerbosityLevel>(-1), "odd");
        manager.Error("e");
        manager.BlockEnd(IConsole::Info, "stray");  // depth 0 -> -1
        // A negative depth writes no tabs but is remembered. If the stray end were clamped to 0,
        // the next BlockBegin would raise the depth to 1 and "c" would be indented.
        manager.Info("a");
        manager.BlockBegin(IConsole::Info, "b");    // back to 0
        manager.Warning("c");
        manager.BlockBegin(IConsole::Verbose, "x"); // filtered: depth unchanged
        manager.BlockBegin(IConsole::Info, "d");
        // Text logs keep markup characters as they are; escaping belongs to the HTML format.
        manager.Info("e <kept> &");
        manager.BlockEnd(IConsole::Info, "f");
        manager.Info("g");
    }
    EXPECT_EQ(Normalised(ReadFileText(dir.File("log.txt"))),
              "Session started: DATE | TIME\r\n\r\n"
              "[TIME]  [U]silent\r\n"
              "[TIME]  [U]odd\r\n"
              "[TIME]  [E] e\r\n"
              "[TIME]  [I] stray\r\n"
              "[TIME]  [I] a\r\n"
              "[TIME]  [I] b\r\n"
              "[TIME]  [W] c\r\n"
              "[TIME]  [I] d\r\n"
              "[TIME]  [I] \te <kept> &\r\n"
              "[TIME]  [I] \tf\r\n"
              "[TIME]  [I] g\r\n");
}

TEST(ConsoleFile, LevelZeroIsWrittenAtEveryVerbosity)
{
    TempDir dir;
    {
        MgrConsole manager;
        manager.SetVerbosity(0);
        IFileConsoleInterface* file = FileInterfaceOf(manager);
        file->SetDirectory(dir.Path().string());
        // A message passes when its level is not above the verbosity, so Error at level 1 is
        // dropped at 0 while Silent at level 0 still gets through.
        manager.Error("no\n");
        manager.Message(IConsole::Line, IConsole::Silent, "yes");
    }
    EXPECT_EQ(Normalised(ReadFileText(dir.File("CorvaneLog.txt"))),
              "Session started: DATE | TIME\r\n\r\n[TIME]  [U]yes\r\n");
}

TEST(ConsoleFile, DefaultsAndPathWithoutFolder)
{
    TempDir dir;
    // Declared after the temporary folder, so it is destroyed first and the process has left the
    // folder before that is removed.
    WorkingFolder cwd(dir.Path());
    {
        MgrConsole manager;
        IConsole* console = manager.GetBuiltinConsole(3);
        ASSERT_NE(console, nullptr);
        EXPECT_EQ(console->GetInterface(0), nullptr);
        EXPECT_EQ(console->GetInterface(2), nullptr);
        // With no folder set, the path is the bare file name without a leading separator, so the
        // log lands in the working folder.
        EXPECT_EQ(static_cast<Corvane::Console_File*>(console)->GetPath(), "CorvaneLog.txt");
        // Choosing HTML changes the contents but not the default name, which keeps its .txt
        // ending.
        FileInterfaceOf(manager)->SetHtml(1);
        manager.Info("x\n");
    }
    EXPECT_EQ(Normalised(ReadFileText(dir.File("CorvaneLog.txt"))),
              "<html><head><title>Corvane Log</title></head><body><h2>Session started: DATE | TIME</h2>\r\n"
              "[TIME]  <font color=#005000>x\n</font><br>");
}

TEST(ConsoleFile, ExistingLogIsTruncatedAndLaterSettingsAreIgnored)
{
    TempDir dir;
    WriteFileText(dir.File("x.txt"), "stale contents of an earlier run\r\n");
    {
        MgrConsole manager;
        IFileConsoleInterface* file = FileInterfaceOf(manager);
        file->SetDirectory(dir.Path().string());
        file->SetFilename("x.txt");
        manager.Info("first");
        // x.txt is already open at this point, so the new name and format have no effect and the
        // second message follows in the same text file.
        file->SetFilename("other.txt");
        file->SetHtml(1);
        manager.Info("second");
    }
    EXPECT_EQ(Normalised(ReadFileText(dir.File("x.txt"))),
              "Session started: DATE | TIME\r\n\r\n[TIME]  [I] first\r\n[TIME]  [I] second\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("other.txt")));
}

TEST(ConsoleFile, UnopenableLogDropsMessagesAndRetries)
{
    TempDir dir;
    const std::string folder = dir.File("later");
    {
        MgrConsole manager;
        IFileConsoleInterface* file = FileInterfaceOf(manager);
        file->SetDirectory(folder);
        // The folder does not exist yet, so opening fails and the message is dropped, not queued.
        // The failure is not final: the next message tries again and finds the folder.
        manager.Info("lost");
        std::filesystem::create_directory(folder);
        manager.Info("kept");

        // A folder name that is not UTF-8 cannot be opened either, and does not throw.
        MgrConsole other;
        IFileConsoleInterface* bad = FileInterfaceOf(other);
        bad->SetDirectory(dir.File("bad\xff"));
        other.Info("dropped");
    }
    EXPECT_EQ(Normalised(ReadFileText(folder + "/CorvaneLog.txt")),
              "Session started: DATE | TIME\r\n\r\n[TIME]  [I] kept\r\n");
}

// Two programs under one log name (a server started for a played-back session beside the one
// serving the host): the second must neither empty the first one's log nor write into it, and it
// must not take the file over once the first has ended.
TEST(ConsoleFile, ALogAnotherProgramWritesIsLeftAlone)
{
    TempDir dir;
    auto configure = [&](MgrConsole& manager) {
        IFileConsoleInterface* file = FileInterfaceOf(manager);
        file->SetDirectory(dir.Path().string());
        file->SetFilename("shared.txt");
    };
    // Held by pointer so that the first writer can be ended in the middle of the test.
    auto running = std::make_unique<MgrConsole>();
    configure(*running);
    running->Info("running 1\n");

    // Two managers in one process stand in for the two programs, so the claim on the file must
    // also conflict between two openings made by the same process.
    MgrConsole later;
    configure(later);
    auto* notes = new Corvane::Testing::RecordingConsole; // the manager deletes it
    ASSERT_TRUE(later.AddConsole(notes));
    // The first message meets the claimed file and raises the warning. The second shows that the
    // warning is not repeated.
    later.Info("later 1\n");
    later.Info("later 2\n");
    running->Info("running 2\n");
    // The messages bring their own \n and the text log adds \r\n after it, hence the \n\r\n.
    const std::string expected =
        "Session started: DATE | TIME\r\n\r\n[TIME]  [I] running 1\n\r\n[TIME]  [I] running 2\n\r\n";
    EXPECT_EQ(Normalised(ReadFileText(dir.File("shared.txt"))), expected);

    // One warning, naming the file, and the messages themselves still reach the other consoles.
    std::vector<std::string> warnings;
    for (const auto& entry : notes->entries)
        if (entry.level == IConsole::Warning)
            warnings.push_back(entry.text);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(dir.File("shared.txt") + " is in use by another program"), std::string::npos)
        << warnings[0];
    EXPECT_EQ(notes->Texts().back(), "later 2\n");

    // The file is free from here on, yet the refused manager stays out for good. This differs from
    // a log that could not be opened, where a later message tries again.
    running.reset();
    later.Info("later 3\n");
    EXPECT_EQ(Normalised(ReadFileText(dir.File("shared.txt"))), expected);

    // A program that starts once nobody holds the file begins the log afresh, as always.
    {
        // The refused manager is still alive here, so this also shows that it holds no claim on
        // the file.
        MgrConsole next;
        configure(next);
        next.Info("next\n");
    }
    EXPECT_EQ(Normalised(ReadFileText(dir.File("shared.txt"))), "Session started: DATE | TIME\r\n\r\n[TIME]  [I] next\n\r\n");
}

TEST(ConsoleFile, EscapeHtml)
{
    // The ampersands that escaping adds must not be escaped again: < becomes &lt;, not &amp;lt;.
    // The two bytes of the accented letter pass through untouched.
    EXPECT_EQ(Corvane::EscapeHtml("a<b>&\"'c\xc3\xa9"), "a&lt;b&gt;&amp;&quot;&#39;c\xc3\xa9");
    EXPECT_EQ(Corvane::EscapeHtml(""), "");
}

namespace {

// Runs as an exit hook and reports through the exit status, the one result the parent test looks
// at: 3 when the file manager is gone, 4 when it still exists. _Exit is used because calling exit
// again from inside a hook is undefined.
void ExitWithFilesManagerState()
{
    std::_Exit(Corvane::GetMgrFiles() == nullptr ? 3 : 4);
}

} // namespace

TEST(ConsoleFileDeathTest, ShutdownAfterTheFileManagerIsGone)
{
    // Forked, not re-run, so that the child writes into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    // The child leaves through std::exit, which does not destroy local objects, so its copy of dir
    // does not delete the folder that the parent still has to read.
    const std::string folder = dir.Path().string();
    // The process-wide console manager is built before the file manager, so at exit the file
    // manager goes first and the file console must not touch the file it closed. Then the exit
    // hook, registered before both, finds no file manager any more.
    EXPECT_EXIT(
        {
            std::atexit(&ExitWithFilesManagerState);
            Corvane::IMgrConsole* console = Corvane::GetMgrConsole();
            IConsole* fileConsole = console->GetBuiltinConsole(3);
            auto* file = static_cast<IFileConsoleInterface*>(fileConsole->GetInterface(1));
            file->SetDirectory(folder);
            console->Info("before exit\n");
            std::exit(0);
        },
        testing::ExitedWithCode(3), "");
    // The exit status alone would not show that logging worked, so the parent also looks for the
    // line that the child wrote.
    EXPECT_NE(ReadFileText(dir.File("CorvaneLog.txt")).find("[I] before exit\n\r\n"), std::string::npos);
}
