/*
 * Checks the helpers for folders, text conversion, showing files, placing windows and judging web
 * addresses, using real temporary folders and real widgets. The desktop itself is replaced: a
 * RecordingShell installs itself when constructed and is removed when destroyed, so it has to
 * exist before ShowInExplorer is called. In the same way ScopedDataHome has to be in place before
 * the user data folder is asked for.
 */
#include "server/window/ShellHelpers.h"

#include "server/window/tests/RecordingShell.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using WindowTesting::RecordingShell;
using WindowTesting::UrlCatcher;

namespace {

// Points the XDG data folder at a fresh temporary folder for one test.
class ScopedDataHome
{
public:
    // The old value is read before the body overwrites it, and _dir is declared first, so its path
    // exists by then.
    ScopedDataHome() : _old(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", _dir.path().toUtf8()); }
    // Runs before the members are destroyed, so the variable no longer names the temporary folder
    // when that is deleted. A variable that was unset comes back empty, which XDG treats alike.
    ~ScopedDataHome() { qputenv("XDG_DATA_HOME", _old); }
    QString Path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    QByteArray _old;
};

// Leaves an empty file, closed on return. A failed ASSERT_TRUE ends only this helper; the calling
// test goes on.
void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

}

TEST(ShellFoldersTest, UserDataFolderIsMadeOnDemandUnderTheDataFolder)
{
    ScopedDataHome home;
    const std::string folder = GetUserDataFolder();
    EXPECT_EQ(folder, (home.Path() + "/Velmora/Glintview for Hexloft").toStdString());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());
    // A second call finds both levels in place.
    EXPECT_EQ(GetUserDataFolder(), folder);
}

TEST(ShellFoldersTest, UserDataFolderIsEmptyWhenTheMakersFolderIsAFile)
{
    ScopedDataHome home;
    // A plain file now has the name of the first of the two levels, so no folder can be made there
    // and the answer is an empty string instead of a path.
    Touch(home.Path() + "/Velmora");
    EXPECT_EQ(GetUserDataFolder(), "");
}

TEST(ShellFoldersTest, CreateDirectoryIfMissingMakesOneLevelOnly)
{
    QTemporaryDir dir;
    EXPECT_FALSE(CreateDirectoryIfMissing(""));
    EXPECT_TRUE(CreateDirectoryIfMissing(dir.path().toStdString()));
    // Has to come before the next line: "b" is refused only as long as "a" is missing.
    EXPECT_FALSE(CreateDirectoryIfMissing((dir.path() + "/a/b").toStdString()));
    EXPECT_TRUE(CreateDirectoryIfMissing((dir.path() + "/a").toStdString()));
    EXPECT_TRUE(QFileInfo(dir.path() + "/a").isDir());
}

TEST(ShellFoldersTest, WideToUtf8)
{
    EXPECT_EQ(WideToUtf8(L""), "");
    // The literal is split after \x9f because the "e" that follows is a hex digit and would be
    // read as part of the escape.
    EXPECT_EQ(WideToUtf8(L"Gr\u00fc\u00dfe \u65e5"), "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5");
}

TEST(ShowInExplorerTest, AnExistingFileIsShownSelectedWithItsNameUnchanged)
{
    QTemporaryDir dir;
    RecordingShell shell;
    // Blanks, quotes and a leading dash would change a command line; a URL carries them as they are.
    for (const QString name : {"plain.png", "with blanks.png", "quo\"te's.png", "-rf.png"})
    {
        const QString path = dir.path() + "/" + name;
        Touch(path);
        shell.shownItems.clear();
        EXPECT_TRUE(ShowInExplorer(path.toStdString())) << name.toStdString();
        ASSERT_EQ(shell.shownItems.size(), 1u);
        EXPECT_TRUE(shell.shownItems[0].isLocalFile());
        EXPECT_EQ(shell.shownItems[0].toLocalFile(), path);
    }
    EXPECT_TRUE(shell.openedUrls.empty());
}

TEST(ShowInExplorerTest, WithoutAFileManagerTheFolderOpens)
{
    QTemporaryDir dir;
    RecordingShell shell;
    // The shell is still asked to show the file, but its refusal makes ShowInExplorer open the
    // parent folder instead.
    shell.fileManagerAnswers = false;
    Touch(dir.path() + "/a.png");
    EXPECT_TRUE(ShowInExplorer((dir.path() + "/a.png").toStdString()));
    ASSERT_EQ(shell.openedUrls.size(), 1u);
    EXPECT_EQ(shell.openedUrls[0], QUrl::fromLocalFile(dir.path()));
}

TEST(ShowInExplorerTest, ADeletedFileOpensItsFolderAndAMissingFolderFails)
{
    QTemporaryDir dir;
    RecordingShell shell;
    // With the file gone the shell is not asked to show it; the folder is opened directly. If the
    // folder is missing too, the call fails without reaching the shell.
    EXPECT_TRUE(ShowInExplorer((dir.path() + "/gone.png").toStdString()));
    ASSERT_EQ(shell.openedUrls.size(), 1u);
    EXPECT_EQ(shell.openedUrls[0], QUrl::fromLocalFile(dir.path()));
    EXPECT_TRUE(shell.shownItems.empty());

    shell.openedUrls.clear();
    EXPECT_FALSE(ShowInExplorer((dir.path() + "/no such folder/gone.png").toStdString()));
    EXPECT_TRUE(shell.openedUrls.empty());
    EXPECT_TRUE(shell.shownItems.empty());
}

TEST(ShowInExplorerTest, TheDesktopShellOpensThroughDesktopServices)
{
    // Has to exist before OpenUrl is called: it takes over the "file" scheme, so the real
    // DesktopShell under test starts no file manager.
    UrlCatcher catcher;
    DesktopShell shell;
    const QUrl folder = QUrl::fromLocalFile("/tmp/some folder");
    EXPECT_TRUE(shell.OpenUrl(folder));
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0], folder);
}

TEST(WindowPlacementTest, MaximiseFillsTheWorkAreaOfTheScreen)
{
    // geometry() leaves out the frame, so a window without one can match the work area exactly.
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(10, 10, 100, 80);
    MaximiseToWorkArea(&window, QRect());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.geometry(), area);
    EXPECT_TRUE(window.isVisible());
    // The window is sized to the area and not put into the maximised state.
    EXPECT_FALSE(window.isMaximized());

    // A rectangle off every screen goes to the nearest one.
    window.setGeometry(10, 10, 100, 80);
    MaximiseToWorkArea(&window, QRect(100000, -100000, 10, 10));
    EXPECT_EQ(window.geometry(), area);
    // Nothing to compare here: a null window just has to be tolerated.
    MaximiseToWorkArea(nullptr, QRect());
}

TEST(WindowPlacementTest, TopmostSetsAndClearsTheHintAndKeepsTheWindowShown)
{
    QWidget window;
    window.show();
    // Qt hides a widget when its window flags change, so a shown window has to be shown again by
    // the helper, while one that was hidden, as below, has to stay hidden.
    SetWindowTopmost(&window, true);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.isVisible());
    SetWindowTopmost(&window, false);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.isVisible());

    QWidget hidden;
    SetWindowTopmost(&hidden, true);
    EXPECT_FALSE(hidden.isVisible());
}

TEST(WebPageUrlTest, OnlyAnHttpOrHttpsAddressWithAHostIsAPage)
{
    struct Case
    {
        const char* address;
        bool page;
    };
    const Case cases[] = {
        {"https://example.com/download?from=window", true},
        {"http://example.com/", true},
        {"", false},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/file", false},
        {"javascript:alert(1)", false},
        {"example.com/page", false},
        {"https://exa mple.com/", false},
    };
    for (const Case& c : cases)
    {
        const QUrl url = WebPageUrl(QString::fromUtf8(c.address));
        EXPECT_EQ(!url.isEmpty(), c.page) << c.address;
        if (c.page)
        {
            // An accepted address keeps its text, query included.
            EXPECT_EQ(url.toString(), QString::fromUtf8(c.address));
        }
    }
}
