/*
 * Tests the persistent settings against real INI files in a temporary folder: defaults, conversion
 * of old keys, range checks on stored values, files that cannot be read or written, and the
 * writing itself. A value set through HLSettings is in the store's memory at once, and the file
 * follows later from a writer working apart from the setting thread. Tests that look at the file
 * therefore call WaitUntilWritten or let the store be destroyed first. Console output is caught by
 * a recording console that is added before the store is made and removed after it.
 */
#include "server/engine/HLSettings.h"
#include "server/engine/SessionStartup.h"
#include "server/engine/SettingsWriter.h"

#include "platform/os/UserSettings.h"
#include "testsupport/RecordingConsole.h"
#include "testsupport/TempDir.h"

#include "core/IMgrConsole.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

using Corvane::Testing::TempDir;

namespace {

// Every test gets its own configuration folder; the store is the real per-user INI file in it.
class SettingsTest : public ::testing::Test
{
protected:
    // The names have to be set before a store is made, since a QSettings built without arguments
    // takes its file from them. setPath moves Qt's own lookup into the test's folder; the
    // environment variable is for code that finds the file without Qt, such as InFile, which
    // passes no folder.
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(PrismhostSettings::kOrganisation);
        QCoreApplication::setApplicationName(PrismhostSettings::kApplication);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.Path().c_str());
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // The value as the file holds it, read without Qt (Qt would answer from the store's memory).
    static std::string InFile(const char* key)
    {
        // A missing key gives a text of its own, so a test can tell it from a key that holds an
        // empty value.
        return Corvane::Os::ReadSettingsValue(Corvane::Os::SettingsScope::User, PrismhostSettings::kOrganisation,
                                              PrismhostSettings::kApplication, key)
            .value_or("(missing)");
    }

    // Writes past HLSettings and its setters, so a test can store what an older program or a hand
    // edit would leave. The temporary QSettings writes its change out when it is destroyed, so the
    // value is in place before the test makes its store.
    void Seed(const char* key, const QVariant& value)
    {
        QSettings raw;
        raw.setValue(key, value);
    }

    // Googletest builds a new fixture object for each test, so each one starts with an empty
    // folder.
    TempDir home;
};

TEST_F(SettingsTest, AFreshStoreAnswersEveryDefault)
{
    HLSettings settings;
    EXPECT_EQ(settings.GetNewAnnouncements(), 0);
    EXPECT_EQ(settings.GetNewVersionAvailable(), "");
    EXPECT_FALSE(settings.IsNewVersionAvailable());
    EXPECT_TRUE(settings.GetUpdateNoticesOn());
    EXPECT_TRUE(settings.GetAnnouncementsOn());
    EXPECT_TRUE(settings.GetCollectStatsOn());
    // No check has been recorded yet, which counts as due.
    EXPECT_TRUE(settings.IsVersionCheckDue());
    EXPECT_EQ(settings.GetLastAnnouncementCheck(), 0u);
    EXPECT_EQ(settings.GetLastAnnouncementDelay(), 0u);
    EXPECT_EQ(settings.GetVersionMajor(), 0);
    EXPECT_EQ(settings.GetVersionMinor(), 0);
    EXPECT_EQ(settings.GetVersionBuild(), 0);

    // The platform's folder may come with or without a trailing slash; the setting has one in
    // either case, because file names are appended to it.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_EQ(settings.GetImageDirectory(), pictures.endsWith('/') ? pictures : pictures + "/");
    EXPECT_EQ(settings.GetImageSavePrefix(), "GLV_");
    EXPECT_EQ(settings.GetImageSaveCount(), 1);
    EXPECT_EQ(settings.GetImageSaveExtension(), ".png");
    EXPECT_FALSE(settings.GetImageSaveAlpha());
    EXPECT_EQ(settings.GetLastSavedImagePath(), "");
    EXPECT_EQ(settings.GetQualitySelection(), 1);
    EXPECT_TRUE(settings.GetPinWindow());
    EXPECT_TRUE(settings.GetTutorialStateName().isEmpty());
    EXPECT_FALSE(settings.GetWindowIsFullscreen());
    // A position of (-1, -1) and a screen index of -1 mean that nothing has been stored.
    EXPECT_EQ(settings.GetWindowPosition(), QPoint(-1, -1));
    EXPECT_EQ(settings.GetWindowScreenIndex(), -1);
    EXPECT_EQ(settings.GetWindowSize(), QSize(640, 480));
    EXPECT_EQ(settings.GetWindowSizeFav(0), QSize(240, 180));
    EXPECT_EQ(settings.GetWindowSizeFav(1), QSize(320, 240));
    EXPECT_EQ(settings.GetWindowSizeFav(2), QSize(640, 480));
    // There are three favourite sizes, 0 to 2. An index outside them, on either side, gives (-1,
    // -1) and not one of the defaults.
    EXPECT_EQ(settings.GetWindowSizeFav(3), QSize(-1, -1));
    EXPECT_EQ(settings.GetWindowSizeFav(-1), QSize(-1, -1));
}

TEST_F(SettingsTest, TheOldPictureFormatBecomesAnExtension)
{
    struct Case
    {
        int format;
        const char* extension;
    };
    // The cases share one file, so the format seeded last must win over an extension an earlier
    // case may have left. The format -1 ends as ".png" too.
    for (const Case c : {Case{2, ".exr"}, Case{7, ".png"}, Case{1, ".jpg"}, Case{-1, ".png"}}) {
        // Seeded before the store is made, as the store is what converts the old key. Afterwards
        // both old keys are gone, so the conversion cannot run again and undo a later choice.
        Seed("ImageSaveFormat", c.format);
        Seed("TutorialLayerMask", 5);
        HLSettings settings;
        EXPECT_EQ(settings.GetImageSaveExtension(), c.extension) << c.format;
        EXPECT_FALSE(settings.contains("ImageSaveFormat"));
        EXPECT_FALSE(settings.contains("TutorialLayerMask"));
    }
}

TEST_F(SettingsTest, WritesPersistAcrossStoreObjects)
{
    {
        HLSettings settings;
        // A fresh count is 1, so this makes it 2; the second store reads 2 and raises it to 3.
        settings.IncrementImageSaveCount();
        settings.SetWindowSizeFav(QSize(100, 50), 1);
        // Index 3 is outside the favourites and is dropped. Stored names count from 1, so it would
        // have shown up as WindowSizeFav4, which is checked at the end.
        settings.SetWindowSizeFav(QSize(1, 1), 3);
        settings.SetTutorialStateName(QBitArray(3, true));
        // Too large for 32 bits, so a narrower type anywhere on the way to the file and back would
        // show.
        settings.SetLastAnnouncementCheck(1700000000123ull);
        settings.SetVersionMajor(1);
        settings.SetVersionMinor(2);
        settings.SetVersionBuild(24);
        settings.SetNewVersionAvailable("1.3");
    }
    HLSettings again;
    EXPECT_EQ(again.GetImageSaveCount(), 2);
    again.IncrementImageSaveCount();
    // A second store object reads the new count while the first is still alive, so a change is
    // visible to other stores in the program without waiting for the first one's end.
    EXPECT_EQ(HLSettings().GetImageSaveCount(), 3);
    EXPECT_EQ(again.GetWindowSizeFav(1), QSize(100, 50));
    EXPECT_EQ(again.GetTutorialStateName(), QBitArray(3, true));
    EXPECT_EQ(again.GetLastAnnouncementCheck(), 1700000000123ull);
    EXPECT_EQ(again.GetVersionBuild(), 24);
    EXPECT_TRUE(again.IsNewVersionAvailable());
    again.SetNewVersionAvailable("");
    EXPECT_FALSE(again.IsNewVersionAvailable());
    EXPECT_EQ(again.allKeys().count("WindowSizeFav4"), 0);
}

TEST_F(SettingsTest, ThePictureCountPastTheLastIntStartsAgainAtOne)
{
    struct Case
    {
        QVariant stored;
        int next;
    };
    // The greatest int wraps to 1 and not to a negative number, and the one before it still counts
    // up normally. -7 becomes -6: the increment does not correct the range, which is left to
    // HoldStoredPictureCount. Text that is no number leads to 1.
    for (const Case& c : {Case{std::numeric_limits<int>::max(), 1}, Case{std::numeric_limits<int>::max() - 1,
                                                                          std::numeric_limits<int>::max()},
                          Case{-7, -6}, Case{"not a number", 1}}) {
        Seed("ImageSaveCount", c.stored);
        HLSettings settings;
        settings.IncrementImageSaveCount();
        EXPECT_EQ(settings.GetImageSaveCount(), c.next) << c.stored.toString().toStdString();
    }
}

// Pictures count from 1: a count below that, edited by hand, is stored as 1 at the start with one
// warning (it named pictures "GLV_-005.png"); a count in range or never stored is left as it is.
TEST_F(SettingsTest, AStoredPictureCountBelowOneIsHeldAtOne)
{
    struct Case
    {
        QVariant stored; // invalid: never stored
        int held;
        const char* warning;
    };
    // The smallest int is among the cases so that the warning's text is checked with the longest
    // negative number an int can hold.
    const Case cases[] = {
        {-5, 1, "Stored picture count -5 is out of range; 1 is used\n"},
        {0, 1, "Stored picture count 0 is out of range; 1 is used\n"},
        {std::numeric_limits<int>::min(), 1, "Stored picture count -2147483648 is out of range; 1 is used\n"},
        {1, 1, nullptr},
        {42, 42, nullptr},
        {QVariant(), 1, nullptr},
    };
    TempDir pictures;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        {
            // The previous case's count is removed first, in a scope of its own, so that the
            // removal is written before the next store is made.
            QSettings raw;
            raw.remove("ImageSaveCount");
        }
        if (c.stored.isValid())
            Seed("ImageSaveCount", c.stored);
        HLSettings settings;
        Corvane::Testing::RecordingConsole log;
        Corvane::GetMgrConsole()->AddConsole(&log);
        SessionStartup::HoldStoredPictureCount(settings, Corvane::GetMgrConsole());
        Corvane::GetMgrConsole()->RemoveConsole(&log, false);
        EXPECT_EQ(settings.GetImageSaveCount(), c.held);
        // A count that was never stored is still not stored afterwards: the default of 1 is
        // answered without creating the key.
        EXPECT_EQ(settings.contains("ImageSaveCount"), c.stored.isValid()) << "held values are stored, others left";
        EXPECT_EQ(log.Texts(), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        settings.SetImageDirectory(QString::fromStdString(pictures.Path().string() + "/"));
        // The number is padded with zeros to four digits: 42 gives GLV_0042.png. The folder is
        // empty, so the first name tried is free.
        EXPECT_EQ(SessionStartup::NextFreePicturePath(settings),
                  pictures.File(QString("GLV_%1.png").arg(c.held, 4, 10, QChar('0')).toStdString()));
    }
}

// A picture goes into the stored folder, also when the folder was stored without its trailing
// separator (by hand or by another program); it went beside the folder, under a name that began
// with the folder's own.
TEST_F(SettingsTest, APictureGoesIntoTheStoredFolderWithOrWithoutItsSeparator)
{
    TempDir pictures;
    const std::string folder = pictures.Path().string();
    for (const std::string& stored : {folder + "/", folder}) {
        SCOPED_TRACE(stored);
        HLSettings settings;
        settings.SetImageDirectory(QString::fromStdString(stored));
        // Puts the count back to 1 for the second spelling of the folder, whatever the search for
        // a free name did to it in the first round.
        settings.setValue("ImageSaveCount", 1);
        EXPECT_EQ(SessionStartup::NextFreePicturePath(settings), folder + "/GLV_0001.png");
        // With the first name taken on disk, the search must go on to number 2 instead of
        // returning a path that would overwrite a picture.
        Corvane::Testing::WriteFileText(pictures.File("GLV_0001.png"), "taken");
        EXPECT_EQ(SessionStartup::NextFreePicturePath(settings), folder + "/GLV_0002.png") << "past the taken name";
        std::filesystem::remove(pictures.File("GLV_0001.png"));
    }
}

TEST_F(SettingsTest, VersionCheckIsDueAfterSixMidnights)
{
    HLSettings settings;
    // A fixed moment in UTC, so the result depends neither on the day the test runs nor on the
    // machine's time zone.
    const QDateTime now(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC);
    struct Case
    {
        QDateTime last;
        bool noticesOn;
        bool due;
    };
    // Calendar days count, not hours. From the 7th to the 14th is seven midnights and due; from
    // the 8th it is six and not yet due. From the 7th at 23:59 to the 14th at 8:00 is just 6 days,
    // 8 hours and 1 minute, yet due. An invalid date stands for no check so far. With notices off
    // nothing is due, however old the last check.
    const Case cases[] = {
        {now.addDays(-7), true, true},
        {now.addDays(-6), true, false},
        {QDateTime(QDate(2026, 12, 7), QTime(23, 59), Qt::UTC), true, true}, // 7 midnights, under 7 days
        {now.addDays(-30), false, false},
        {QDateTime(), true, true},
        {QDateTime(), false, false},
    };
    for (const Case& c : cases) {
        // Written by key because the store's own setter records the present moment, and the cases
        // need chosen dates.
        settings.setValue("LastVersionCheck", c.last);
        settings.SetUpdateNoticesOn(c.noticesOn);
        EXPECT_EQ(settings.IsVersionCheckDueAt(now), c.due) << c.last.toString().toStdString();
    }
    settings.SetUpdateNoticesOn(true);
    settings.SetLastVersionCheckNow();
    EXPECT_FALSE(settings.IsVersionCheckDue());
}

TEST_F(SettingsTest, ResetClearsEverythingButAnOptOut)
{
    HLSettings settings;
    settings.SetImageSavePrefix("X_");
    // An opt-out is the one choice that a reset must carry over; the prefix set beside it goes
    // back to its default.
    settings.SetCollectStatsOn(false);
    settings.ClearAll();
    EXPECT_EQ(settings.GetImageSavePrefix(), "GLV_");
    EXPECT_FALSE(settings.GetCollectStatsOn());
    // The extension reads the same opt-out without Qt.
    EXPECT_EQ(Corvane::Os::ReadSettingsValue(Corvane::Os::SettingsScope::User, PrismhostSettings::kOrganisation,
                                             PrismhostSettings::kApplication, "CollectStatsOn"),
              "false");

    settings.SetCollectStatsOn(true);
    settings.ClearAll();
    EXPECT_TRUE(settings.GetCollectStatsOn());
    // With the statistics on, a reset leaves no key at all: the value true is the default and is
    // not written back.
    EXPECT_TRUE(settings.allKeys().isEmpty());
}

TEST_F(SettingsTest, AFileThatIsNoSettingsFileIsMovedAsideAndTheStoreStartsAfresh)
{
    namespace fs = std::filesystem;
    // Qt keeps the application's settings in a folder named after the organisation, and the
    // organisation-wide ones in a file beside that folder.
    const fs::path folder = home.Path() / PrismhostSettings::kOrganisation;
    const std::string appFile = (folder / (std::string(PrismhostSettings::kApplication) + ".conf")).string();
    const std::string orgFile = (home.Path() / (std::string(PrismhostSettings::kOrganisation) + ".conf")).string();
    struct Case
    {
        const char* what;
        std::string path;
        std::function<void(const std::string&)> make;
        const char* logged;
    };
    // Each case puts something in the file's place that would block, never end or be too large if
    // it were simply read. The oversized file does hold a valid prefix, BIG_, which must not be
    // answered, since the file is refused as a whole.
    const Case cases[] = {
        {"a pipe", appFile, [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"a link to /dev/zero", appFile, [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         "is not a regular file"},
        {"a file over the limit", appFile,
         [](const std::string& p) {
             Corvane::Testing::WriteFileText(p, "[General]\nImageSavePrefix=BIG_\n" +
                                                    std::string(Corvane::Os::kMaxSettingsFileBytes, '#'));
         },
         "is larger than the limit of 1 MiB"},
        {"a pipe as the organisation's file", orgFile,
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Clears both places, along with what the case before had moved aside in the folder, so
        // that each case meets its own obstacle alone.
        fs::remove_all(folder, ignored);
        fs::remove(orgFile, ignored);
        fs::create_directories(folder);
        c.make(c.path);
        // Looks at the link itself and does not follow it, so the check after the move can tell
        // that the link was moved and not its target.
        const fs::file_type kind = fs::symlink_status(c.path).type();
        Corvane::Testing::RecordingConsole log;
        Corvane::GetMgrConsole()->AddConsole(&log);

        // A store that waits on the pipe would hang the test: a writer's open and close releases it.
        std::future<QString> made = std::async(std::launch::async, [] { return HLSettings().GetImageSavePrefix(); });
        // Opening a pipe for reading waits until a writer opens it. If the store is stuck there,
        // this open lets it go on; O_NONBLOCK keeps the test from getting stuck in turn when no
        // reader is there. The failure is then reported and get below can return.
        if (made.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ::close(::open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the store waited on the file";
        }
        EXPECT_EQ(made.get(), "GLV_");
        Corvane::GetMgrConsole()->RemoveConsole(&log, false);

        const std::string aside = c.path + ".unreadable";
        bool logged = false;
        // Path, reason and destination must stand in the same line, so two unrelated messages
        // cannot add up to a match.
        for (const std::string& text : log.Texts())
            logged = logged || (text.find(c.path + " " + c.logged) != std::string::npos &&
                                text.find("moved aside to " + aside) != std::string::npos);
        EXPECT_TRUE(logged);
        // What was there is kept as it was, and the store writes a fresh file in its place.
        EXPECT_EQ(fs::symlink_status(aside).type(), kind);
        {
            HLSettings settings;
            settings.SetImageSavePrefix("NEW_");
        }
        EXPECT_EQ(HLSettings().GetImageSavePrefix(), "NEW_");
        // The organisation's file is left out: the store writes to the application's file, so
        // nothing new appears at the other path.
        if (c.path == appFile) {
            EXPECT_TRUE(fs::is_regular_file(c.path));
        }
    }
}

// Lines QSettings cannot parse it skips, and its next write keeps only what it parsed.
TEST_F(SettingsTest, AFileWithLinesThatCannotBeReadIsCopiedBeforeTheStoreRewritesIt)
{
    namespace fs = std::filesystem;
    const fs::path folder = home.Path() / PrismhostSettings::kOrganisation;
    const std::string file = (folder / (std::string(PrismhostSettings::kApplication) + ".conf")).string();
    // Two lines are broken: one has no equals sign, the other holds raw bytes. The window size
    // stands after them, so reading it shows that they do not end the parsing.
    const std::string text = "[General]\nImageSavePrefix=MINE_\nImageDirectory /home/me/Renders\n"
                             "\x01\xfe garbage\nWindowSize=@Size(800 600)\n";
    fs::create_directories(folder);
    Corvane::Testing::WriteFileText(file, text);
    Corvane::Testing::RecordingConsole log;
    Corvane::GetMgrConsole()->AddConsole(&log);
    {
        HLSettings settings;
        EXPECT_EQ(settings.GetImageSavePrefix(), "MINE_") << "what can be read is used";
        EXPECT_EQ(settings.GetWindowSize(), QSize(800, 600));
        // A change is needed to make the store rewrite the file, and that rewrite is what drops
        // the two broken lines.
        settings.SetQualitySelection(2);
    }
    Corvane::GetMgrConsole()->RemoveConsole(&log, false);

    const std::string aside = file + ".unreadable";
    // The copy holds the original text byte for byte, broken lines included, so they can still be
    // recovered by hand.
    EXPECT_EQ(Corvane::Testing::ReadFileText(aside), text) << "the file as it was";
    bool logged = false;
    for (const std::string& line : log.Texts())
        logged = logged || (line.find(file + " has lines that cannot be read") != std::string::npos &&
                            line.find(aside) != std::string::npos);
    EXPECT_TRUE(logged);
    HLSettings again;
    EXPECT_EQ(again.GetQualitySelection(), 2);
    EXPECT_EQ(again.GetImageSavePrefix(), "MINE_");

    // A sound file is neither copied nor reported.
    fs::remove(aside);
    Corvane::Testing::RecordingConsole quiet;
    Corvane::GetMgrConsole()->AddConsole(&quiet);
    // The rewrite above has left the file without the broken lines, so opening and changing it
    // again must bring neither a new copy nor a message.
    HLSettings().SetQualitySelection(3);
    Corvane::GetMgrConsole()->RemoveConsole(&quiet, false);
    EXPECT_FALSE(fs::exists(aside));
    for (const std::string& line : quiet.Texts())
        EXPECT_EQ(line.find("Settings:"), std::string::npos) << line;
}

// The store reads the organisation-wide file behind the application's: lines there that it cannot
// parse are reported under that file's name, and the application's file, which holds nothing
// wrong, is neither blamed nor copied. The store never writes the organisation's file.
TEST_F(SettingsTest, LinesThatCannotBeReadInTheOrganisationsFileAreReportedUnderItsName)
{
    namespace fs = std::filesystem;
    const fs::path folder = home.Path() / PrismhostSettings::kOrganisation;
    const std::string appFile = (folder / (std::string(PrismhostSettings::kApplication) + ".conf")).string();
    const std::string orgFile = (home.Path() / (std::string(PrismhostSettings::kOrganisation) + ".conf")).string();
    const std::string orgText = "[General]\nImageSavePrefix=ORG_\n\x01\xfe garbage\n";
    fs::create_directories(folder);
    // The application's file holds a count but no prefix, so the prefix read below has to come
    // from the organisation's file.
    Corvane::Testing::WriteFileText(appFile, "[General]\nImageSaveCount=7\n");
    Corvane::Testing::WriteFileText(orgFile, orgText);
    Corvane::Testing::RecordingConsole log;
    Corvane::GetMgrConsole()->AddConsole(&log);
    {
        HLSettings settings;
        EXPECT_EQ(settings.GetImageSaveCount(), 7);
        EXPECT_EQ(settings.GetImageSavePrefix(), "ORG_") << "what can be read is used";
        // Forces a write, to show that it goes to the application's file and leaves the
        // organisation's text as it was.
        settings.SetQualitySelection(2);
    }
    Corvane::GetMgrConsole()->RemoveConsole(&log, false);

    std::vector<std::string> reports;
    for (const std::string& line : log.Texts())
        if (line.find("has lines that cannot be read") != std::string::npos)
            reports.push_back(line);
    // One report, although the store was both read and written while the console was listening.
    // Its text names no copy, because none is made of this file.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Settings: " + orgFile + " has lines that cannot be read; the values that can are used.\n");
    EXPECT_FALSE(fs::exists(appFile + ".unreadable"));
    EXPECT_FALSE(fs::exists(orgFile + ".unreadable"));
    EXPECT_EQ(Corvane::Testing::ReadFileText(orgFile), orgText);
    EXPECT_EQ(HLSettings().GetQualitySelection(), 2);
}

TEST_F(SettingsTest, AStoreThatCannotBeWrittenSaysSo)
{
    // A file where the organisation's folder should be: nothing can be written under it.
    const std::string blocked = (home.Path() / PrismhostSettings::kOrganisation).string();
    Corvane::Testing::WriteFileText(blocked, "not a folder");
    Corvane::Testing::RecordingConsole log;
    Corvane::GetMgrConsole()->AddConsole(&log);
    {
        HLSettings settings;
        settings.SetImageSavePrefix("NEW_");
        // The setter still takes effect in memory; what is lost at the program's end is the file's
        // share of it.
        EXPECT_EQ(settings.GetImageSavePrefix(), "NEW_") << "kept for this run";
        EXPECT_EQ(settings.GetImageSaveCount(), 1);
    }
    Corvane::GetMgrConsole()->RemoveConsole(&log, false);
    bool logged = false;
    for (const std::string& line : log.Texts())
        logged = logged || line.find("cannot be written; changed settings last only until the program ends") !=
                               std::string::npos;
    EXPECT_TRUE(logged);
    // The obstacle is neither moved aside nor replaced: it stands in the folder's place, not in
    // that of a settings file.
    EXPECT_EQ(Corvane::Testing::ReadFileText(blocked), "not a folder");
}

// The window's thread sets the values of a saved picture and of each drag step and then delivers the
// store's posted update: neither may wait on the file. A lock file that another holds makes any
// write on that thread wait until it is free; the file follows once it is.
TEST_F(SettingsTest, TheThreadThatSetsAValueNeverWaitsOnTheFile)
{
    // Qt delivers the store's posted update only within an application, as the window's loop does.
    static int argc = 1;
    static char name[] = "ServerEngineTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
    // Two signals: the first says that the setting thread got through all its setters, the second
    // lets it go on to check the file once the lock is free.
    std::promise<void> set;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Owned out here because the window thread takes the lock and this thread releases it.
    std::unique_ptr<QLockFile> held;
    std::thread window([&] {
        HLSettings settings;
        // Qt takes a lock file for stale when the program it names is not the one running under its
        // process number: this one names the test's own program, for as long as it is held.
        QCoreApplication::setApplicationName(QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName());
        // This is the name of the lock file that QSettings takes for its own writes, so holding it
        // blocks them.
        held = std::make_unique<QLockFile>(settings.fileName() + ".lock");
        held->lock();
        QCoreApplication::setApplicationName(PrismhostSettings::kApplication);
        settings.IncrementImageSaveCount();
        settings.SetLastSavedImagePath("/pictures/GLV_0001.png");
        // QSettings posts itself an update request after a change and writes the file when that
        // event arrives. Delivering it by hand puts that write on this thread, as the window's
        // loop would.
        QCoreApplication::sendPostedEvents(&settings, QEvent::UpdateRequest);
        // A second change after the delivered event needs an event of its own, so the path is
        // taken twice, as in a drag.
        settings.SetWindowSize(QSize(700, 500));
        QCoreApplication::sendPostedEvents(&settings, QEvent::UpdateRequest);
        EXPECT_EQ(settings.GetImageSaveCount(), 2) << "the value is the store's at once";
        set.set_value();
        released.wait();
        EXPECT_TRUE(settings.WaitUntilWritten());
        EXPECT_EQ(InFile("WindowSize"), "@Size(700 500)");
        EXPECT_EQ(InFile("ImageSaveCount"), "2");
        EXPECT_EQ(InFile("LastSavedImagePath"), "/pictures/GLV_0001.png");
    });
    // Three seconds is far more than a few setters need, so running out of them means that one
    // waited for the lock.
    const bool returned = set.get_future().wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the setting thread waited for the file's lock";
    // After a timeout the thread may not have made the lock object yet, and the unlocking below
    // needs it.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Unlocked before the thread is released: its first step then is to wait for the write, which
    // cannot finish while the lock is held.
    held->unlock();
    release.set_value();
    window.join();
}

// The steps of an edge drag: every value reaches the file, the last one wins, in a few writes.
TEST_F(SettingsTest, ValuesSetInQuickSuccessionReachTheFileInFewWritesAndTheLastWins)
{
    const std::string file = (home.Path() / "quick.conf").string();
    SettingsWriter writer(QString::fromStdString(file), false);
    // 601 changes go in, two for each of 300 steps and one more, and at most two writes may come
    // out. Changes that pile up are thus written together, the later value of a key replacing the
    // earlier: the last width is 640 + 299 = 939.
    for (int step = 0; step < 300; ++step) {
        writer.Record({SettingsWriter::Change::Kind::Set, "WindowSize", QSize(640 + step, 480)});
        writer.Record({SettingsWriter::Change::Kind::Set, "ImageSaveCount", step + 1});
    }
    writer.Record({SettingsWriter::Change::Kind::Set, "ImageSavePrefix", "DRAG_"});
    ASSERT_TRUE(writer.WaitUntilWritten());
    EXPECT_LE(writer.WritesMade(), 2);
    const std::string text = Corvane::Testing::ReadFileText(file);
    EXPECT_NE(text.find("WindowSize=@Size(939 480)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ImageSaveCount=300\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ImageSavePrefix=DRAG_\n"), std::string::npos) << text;

    // Through the store: a value removed after it was set is gone from the file too, and what another
    // program wrote into the file meanwhile is kept.
    HLSettings settings;
    settings.SetWindowSize(QSize(1, 1));
    settings.SetImageSavePrefix("GONE_");
    // Removed before the wait, so setting and removing may fall into one write; the removal, being
    // later, has to win there.
    settings.remove("ImageSavePrefix");
    // The store's own writing must be finished before the test edits the file, or the two would
    // overwrite each other.
    ASSERT_TRUE(settings.WaitUntilWritten());
    Corvane::Testing::WriteFileText(settings.fileName().toStdString(),
                                    Corvane::Testing::ReadFileText(settings.fileName().toStdString()) +
                                        "OtherProgram=kept\n");
    for (int step = 0; step < 100; ++step)
        settings.SetWindowSize(QSize(800 + step, 600));
    // The last width is 800 + 99 = 899. The added line survives because a write merges the store's
    // changes into what the file holds now, instead of replacing it from memory.
    ASSERT_TRUE(settings.WaitUntilWritten());
    EXPECT_EQ(InFile("WindowSize"), "@Size(899 600)");
    EXPECT_EQ(InFile("ImageSavePrefix"), "(missing)");
    EXPECT_EQ(InFile("OtherProgram"), "kept");
}

// The file is replaced whole: a reader that reads it in a loop while values change finds every
// line whole, at every moment.
TEST_F(SettingsTest, AReaderNeverSeesAPartOfTheFile)
{
    HLSettings settings;
    // A long value makes the file large enough for a partly written one to be noticed.
    settings.SetImageSavePrefix(QString(3000, 'p'));
    settings.SetWindowSize(QSize(640, 480));
    // The first write must be complete before the reader starts, or it would count a missing file
    // as a torn one.
    ASSERT_TRUE(settings.WaitUntilWritten());
    const std::string file = settings.fileName().toStdString();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        // Requires the section header, the full 3000 letters and a finished size line in that
        // order. The width may be any number, since it changes while the reader runs; the line
        // break at the end shows a line cut short.
        const std::regex whole("\\[General\\]\n(.*\n)*ImageSavePrefix=p{3000}\n(.*\n)*WindowSize=@Size\\(\\d+ 480\\)\n");
        while (!done) {
            const Corvane::Os::BoundedFileText read = Corvane::Os::ReadBoundedFile(file, 1 << 20);
            ++reads;
            if (!std::regex_search(read.text, whole))
                ++torn;
        }
    });
    for (int step = 0; step < 40; ++step) {
        settings.SetWindowSize(QSize(640 + step, 480));
        // Waiting after each step keeps the changes from being gathered into a few writes, so the
        // reader meets many replacements of the file.
        settings.WaitUntilWritten();
    }
    done = true;
    reader.join();
    // Without a single read, finding no torn ones would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
}

// The program's normal end: the store goes, and the file holds what was set last, also when the
// writer had not come to it yet.
TEST_F(SettingsTest, TheStoresEndLeavesTheFileCurrent)
{
    {
        HLSettings settings;
        // There is no wait on purpose: the last width, 640 + 49 = 689, has to reach the file
        // through the store's destructor.
        for (int step = 0; step < 50; ++step)
            settings.SetWindowSize(QSize(640 + step, 480));
        settings.IncrementImageSaveCount();
        settings.SetLastSavedImagePath("/pictures/last.png");
    }
    EXPECT_EQ(InFile("WindowSize"), "@Size(689 480)");
    EXPECT_EQ(InFile("ImageSaveCount"), "2");
    EXPECT_EQ(InFile("LastSavedImagePath"), "/pictures/last.png");
    // A lock file left behind would hold up the next store that wants to write.
    EXPECT_FALSE(std::filesystem::exists(HLSettings().fileName().toStdString() + ".lock"));
}

// A folder that stops taking the file during the run: one line says so, the values stay the store's
// for the run, and once the folder takes files again the next write carries them all.
TEST_F(SettingsTest, AWriteThatFailsSaysSoOnceAndLosesNoValue)
{
    namespace fs = std::filesystem;
    Corvane::Testing::RecordingConsole log;
    Corvane::GetMgrConsole()->AddConsole(&log);
    {
        HLSettings settings;
        // One good write first, so that the folder exists and the failure comes during the run and
        // not at the start.
        settings.SetImageSavePrefix("FIRST_");
        ASSERT_TRUE(settings.WaitUntilWritten());
        const fs::path folder = fs::path(settings.fileName().toStdString()).parent_path();
        const fs::path aside = folder.string() + ".away";
        fs::rename(folder, aside);
        // A plain file in the folder's place makes writing fail for any user, which taking away
        // permissions would not do for root.
        Corvane::Testing::WriteFileText(folder.string(), "not a folder");
        for (int picture = 0; picture < 3; ++picture) {
            settings.IncrementImageSaveCount();
            // Each failed write is reported to the caller by the return value, while the console
            // gets a single line for all three.
            EXPECT_FALSE(settings.WaitUntilWritten());
        }
        EXPECT_EQ(settings.GetImageSaveCount(), 4);
        EXPECT_EQ(settings.GetImageSavePrefix(), "FIRST_");

        // The plain file has to go first, as a folder cannot be renamed onto it.
        fs::remove(folder);
        fs::rename(aside, folder);
        // A new change sets off the next write. The count of 4, set while writing failed, must
        // arrive along with it, so the failed changes were kept and not dropped.
        settings.SetWindowSize(QSize(320, 240));
        EXPECT_TRUE(settings.WaitUntilWritten());
        EXPECT_EQ(InFile("ImageSaveCount"), "4");
        EXPECT_EQ(InFile("WindowSize"), "@Size(320 240)");
        EXPECT_EQ(InFile("ImageSavePrefix"), "FIRST_");
    }
    Corvane::GetMgrConsole()->RemoveConsole(&log, false);
    std::vector<std::string> failures;
    for (const std::string& line : log.Texts())
        if (line.find("cannot be written") != std::string::npos)
            failures.push_back(line);
    // Three writes failed and one line was logged, so the message is not repeated while the same
    // trouble lasts.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("Settings: " + (home.Path() / PrismhostSettings::kOrganisation).string()),
              std::string::npos)
        << failures[0];
    EXPECT_NE(failures[0].find("changed settings last only until the program ends"), std::string::npos);
}

}
