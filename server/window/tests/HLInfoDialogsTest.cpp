/*
 * Clicks through the notifications and about dialogs and checks their labels, the settings they
 * write and the pages they open. The settings object is a fake that counts the calls to its
 * setters, and opened URLs end up in a catcher's list. The first press of the notifications button
 * asks the fake for a new version, which decides whether the button stays a check or becomes a
 * download; the second press acts on that. The about dialog gets no settings, just the path of the
 * program folder.
 */
#include "server/engine/IPrismhostSettings.h"
#include "server/window/HLAboutDialog.h"
#include "server/window/HLNotificationsDialog.h"

#include "server/window/tests/RecordingShell.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using WindowTesting::UrlCatcher;

namespace {

// Only the version values matter to the dialog; the rest answers like a fresh store.
class FakeSettings : public IPrismhostSettings
{
public:
    // The INI format keeps the store in the given file, which the fixture puts into a temporary
    // directory, instead of the platform's native settings.
    explicit FakeSettings(const QString& file) : IPrismhostSettings(file, QSettings::IniFormat) {}

    int GetNewAnnouncements() override { return 0; }
    QString GetNewVersionAvailable() override { return newVersion; }
    bool GetUpdateNoticesOn() override { return true; }
    bool GetAnnouncementsOn() override { return true; }
    bool GetCollectStatsOn() override { return true; }
    // Derived from the string, so a test sets one field and the two getters agree: empty means up
    // to date, "1.3.0" means an update.
    bool IsNewVersionAvailable() override { return !newVersion.isEmpty(); }
    bool IsVersionCheckDue() override { return false; }
    uint64_t GetLastAnnouncementCheck() override { return 0; }
    uint64_t GetLastAnnouncementDelay() override { return 0; }
    int GetVersionMajor() override { return 1; }
    int GetVersionMinor() override { return 2; }
    int GetVersionBuild() override { return 24; }
    // The setters drop their value and just count, so a getter answers the same before and after a
    // write.
    void SetVersionMajor(int) override { ++otherWrites; }
    void SetVersionMinor(int) override { ++otherWrites; }
    void SetVersionBuild(int) override { ++otherWrites; }
    void SetNewAnnouncements(int) override { ++otherWrites; }
    void SetNewVersionAvailable(const QString&) override { ++otherWrites; }
    // Counted apart because Check Now is expected to cause this write and no other.
    void SetLastVersionCheckNow() override { ++versionChecks; }
    void SetUpdateNoticesOn(bool) override { ++otherWrites; }
    void SetAnnouncementsOn(bool) override { ++otherWrites; }
    void SetCollectStatsOn(bool) override { ++otherWrites; }
    void SetLastAnnouncementCheck(uint64_t) override { ++otherWrites; }
    void SetLastAnnouncementDelay(uint64_t) override { ++otherWrites; }

    QString newVersion;
    int versionChecks = 0;
    int otherWrites = 0;
};

struct NotificationsFixture : ::testing::Test
{
    QTemporaryDir dir;
    // Declared after dir because its path is built from it; destruction runs the other way round,
    // so the settings object goes before the directory is removed.
    FakeSettings settings{dir.path() + "/settings.ini"};
    UrlCatcher catcher;
};

}

TEST_F(NotificationsFixture, BoxesStartFromTheArgumentsAndReportTheirState)
{
    HLNotificationsDialog dialog(&settings, true, false, true);
    EXPECT_EQ(dialog.GetTitleLabel()->text(), "Notifications");
    EXPECT_EQ(dialog.GetAutoUpdateBox()->text(), "Automatically Check For Updates");
    EXPECT_TRUE(dialog.IsAutoUpdateChecked());
    EXPECT_FALSE(dialog.IsAnnouncementsChecked());
    EXPECT_TRUE(dialog.IsCollectStatsChecked());
    dialog.GetAnnouncementsBox()->click();
    EXPECT_TRUE(dialog.IsAnnouncementsChecked());
    EXPECT_EQ(dialog.minimumWidth(), 422);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then
    // press this one.
    EXPECT_FALSE(dialog.GetCheckNowButton()->isDefault());
    EXPECT_FALSE(dialog.GetCheckNowButton()->autoDefault());
    // Neither building the dialog nor toggling a box writes a setting; the sum of the two counters
    // covers every setter.
    EXPECT_EQ(settings.versionChecks + settings.otherWrites, 0);
}

TEST_F(NotificationsFixture, LatestVersionIsReportedAndStampedOnEveryPress)
{
    HLNotificationsDialog dialog(&settings, true, true, true, nullptr,
                                 [] { return std::string("https://example.test/api/v1/config/hexloft/download/"); });
    // With no update the button keeps its role, so the second press checks again and the counter
    // goes 1, 2.
    for (int press = 1; press <= 2; ++press)
    {
        QTest::mouseClick(dialog.GetCheckNowButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.GetStatusLabel()->text(), "You have the latest version");
        EXPECT_EQ(dialog.GetCheckNowButton()->text(), "Check Now");
        EXPECT_EQ(settings.versionChecks, press);
    }
    EXPECT_TRUE(catcher.urls.empty());
    EXPECT_EQ(settings.otherWrites, 0);
}

TEST_F(NotificationsFixture, ANewVersionTurnsTheButtonIntoDownloadNow)
{
    settings.newVersion = "1.3.0";
    const std::string page = "https://example.test/api/v1/config/hexloft/download/?utm=a%20b";
    HLNotificationsDialog dialog(&settings, true, true, true, nullptr, [page] { return page; });
    QTest::mouseClick(dialog.GetCheckNowButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.GetStatusLabel()->text(), "A new version is available");
    EXPECT_EQ(dialog.GetCheckNowButton()->text(), "Download Now");
    EXPECT_TRUE(dialog.GetCheckNowButton()->isEnabled());
    EXPECT_EQ(dialog.GetCheckNowButton()->property("class").toString(), "download");
    EXPECT_EQ(settings.versionChecks, 1);
    EXPECT_TRUE(catcher.urls.empty());

    // The button now downloads: this press opens the page and leaves the check counter at 1.
    QTest::mouseClick(dialog.GetCheckNowButton(), Qt::LeftButton);
    ASSERT_EQ(catcher.urls.size(), 1u);
    // The escaped space must arrive unchanged. FullyEncoded is needed to see that, since the
    // default toString would turn %20 back into a space.
    EXPECT_EQ(catcher.urls[0].toString(QUrl::FullyEncoded).toStdString(), page);
    EXPECT_EQ(settings.versionChecks, 1);
    EXPECT_EQ(dialog.GetStatusLabel()->text(), "A new version is available");
}

TEST_F(NotificationsFixture, NoPageOpensWithoutAConfiguredWebAddress)
{
    settings.newVersion = "1.3.0";
    // None of these is a web address: an empty one, a path without scheme and host, and two with
    // other schemes.
    const std::string addresses[] = {"", "/api/v1/config/hexloft/download/", "file:///etc/passwd",
                                     "javascript:alert(1)"};
    for (const std::string& address : addresses)
    {
        HLNotificationsDialog dialog(&settings, true, true, true, nullptr, [address] { return address; });
        QTest::mouseClick(dialog.GetCheckNowButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.GetCheckNowButton()->text(), "Download Now");
        // A button that could open nothing cannot be pressed.
        EXPECT_FALSE(dialog.GetCheckNowButton()->isEnabled()) << address;
        QTest::mouseClick(dialog.GetCheckNowButton(), Qt::LeftButton);
        EXPECT_TRUE(catcher.urls.empty()) << address;
    }
    HLNotificationsDialog noSource(&settings, true, true, true);
    QTest::mouseClick(noSource.GetCheckNowButton(), Qt::LeftButton);
    QTest::mouseClick(noSource.GetCheckNowButton(), Qt::LeftButton);
    EXPECT_TRUE(catcher.urls.empty());
}

TEST(HLAboutDialogTest, TextsAndMinimumSize)
{
    HLAboutDialog dialog("/opt/glintview/bin");
    EXPECT_EQ(dialog.GetTitleLabel()->text(), "About Glintview");
    bool hasVersion = false;
    bool hasHeader = false;
    for (QLabel* label : dialog.findChildren<QLabel*>())
    {
        // Accumulated over all labels, so their order does not matter.
        hasVersion |= label->text() == "Version 1.2.24";
        hasHeader |= label->text() == QString("for Hexloft") + QChar(0x00AE);
    }
    EXPECT_TRUE(hasVersion);
    EXPECT_TRUE(hasHeader);
    EXPECT_EQ(dialog.minimumSize(), QSize(422, 230));
    dialog.show();
    // Qt clamps a resize to the minimum size, so asking for 100 by 100 still gives at least 422 by
    // 230.
    dialog.resize(100, 100);
    EXPECT_GE(dialog.width(), 422);
    EXPECT_GE(dialog.height(), 230);
}

TEST(HLAboutDialogTest, DocumentsOpenAsFileUrlsBesideTheProgramFolder)
{
    UrlCatcher catcher;
    QTemporaryDir install;
    // The space and the # need escaping in a URL; a bare # would start a fragment and cut the path
    // short. The documents are not created, as only the URLs are compared.
    ASSERT_TRUE(QDir(install.path()).mkpath("my bin #1"));
    HLAboutDialog dialog(install.path() + "/my bin #1");
    QTest::mouseClick(dialog.GetAcknowledgmentsButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.GetLicenseAgreementButton(), Qt::LeftButton);
    ASSERT_EQ(catcher.urls.size(), 2u);
    EXPECT_EQ(catcher.urls[0].scheme(), "file");
    // Docs is a sibling of the program folder, so the path goes up one level from "my bin #1"
    // first.
    EXPECT_EQ(catcher.urls[0].toLocalFile(), install.path() + "/Docs/Third_Party_Licenses.rtf");
    EXPECT_EQ(catcher.urls[1].toLocalFile(), install.path() + "/Docs/Velmora_Glintview_EULA.rtf");
    EXPECT_TRUE(catcher.urls[0].toString().startsWith("file:///"));
}
