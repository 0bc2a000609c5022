#include "server/engine/HLSettings.h"

#include "platform/os/UserSettings.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdlib>
#include <memory>

using Corvane::Testing::TempDir;

namespace {

// Every test gets its own configuration folder; the store is the real per-user INI file in it.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(PrismhostSettings::kOrganisation);
        QCoreApplication::setApplicationName(PrismhostSettings::kApplication);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.Path().c_str());
        ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    void Seed(const char* key, const QVariant& value)
    {
        QSettings raw;
        raw.setValue(key, value);
    }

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
    EXPECT_TRUE(settings.IsVersionCheckDue());
    EXPECT_EQ(settings.GetLastAnnouncementCheck(), 0u);
    EXPECT_EQ(settings.GetLastAnnouncementDelay(), 0u);
    EXPECT_EQ(settings.GetVersionMajor(), 0);
    EXPECT_EQ(settings.GetVersionMinor(), 0);
    EXPECT_EQ(settings.GetVersionBuild(), 0);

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
    EXPECT_EQ(settings.GetWindowPosition(), QPoint(-1, -1));
    EXPECT_EQ(settings.GetWindowScreenIndex(), -1);
    EXPECT_EQ(settings.GetWindowSize(), QSize(640, 480));
    EXPECT_EQ(settings.GetWindowSizeFav(0), QSize(240, 180));
    EXPECT_EQ(settings.GetWindowSizeFav(1), QSize(320, 240));
    EXPECT_EQ(settings.GetWindowSizeFav(2), QSize(640, 480));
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
    for (const Case c : {Case{2, ".exr"}, Case{7, ".png"}, Case{1, ".jpg"}, Case{-1, ".png"}}) {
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
        settings.IncrementImageSaveCount();
        settings.SetWindowSizeFav(QSize(100, 50), 1);
        settings.SetWindowSizeFav(QSize(1, 1), 3);
        settings.SetTutorialStateName(QBitArray(3, true));
        settings.SetLastAnnouncementCheck(1700000000123ull);
        settings.SetVersionMajor(1);
        settings.SetVersionMinor(2);
        settings.SetVersionBuild(24);
        settings.SetNewVersionAvailable("1.3");
    }
    HLSettings again;
    EXPECT_EQ(again.GetImageSaveCount(), 2);
    again.IncrementImageSaveCount();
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

TEST_F(SettingsTest, VersionCheckIsDueAfterSixMidnights)
{
    HLSettings settings;
    const QDateTime now(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC);
    struct Case
    {
        QDateTime last;
        bool noticesOn;
        bool due;
    };
    const Case cases[] = {
        {now.addDays(-7), true, true},
        {now.addDays(-6), true, false},
        {QDateTime(QDate(2026, 12, 7), QTime(23, 59), Qt::UTC), true, true}, // 7 midnights, under 7 days
        {now.addDays(-30), false, false},
        {QDateTime(), true, true},
        {QDateTime(), false, false},
    };
    for (const Case& c : cases) {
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
    EXPECT_TRUE(settings.allKeys().isEmpty());
}

}
