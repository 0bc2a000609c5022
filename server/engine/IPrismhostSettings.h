#pragma once

#include <QSettings>
#include <QString>

#include <cstdint>

// The user's choices about announcements, update notices and usage statistics, and the state of
// the announcement and version checks, as the statistics side and the window read and write them.
// Nothing is cached: every getter reads the store.
class IPrismhostSettings : public QSettings
{
public:
    using QSettings::QSettings;
    ~IPrismhostSettings() override = default;

    virtual int GetNewAnnouncements() = 0;
    virtual QString GetNewVersionAvailable() = 0;
    virtual bool GetUpdateNoticesOn() = 0;
    virtual bool GetAnnouncementsOn() = 0;
    virtual bool GetCollectStatsOn() = 0;
    virtual bool IsNewVersionAvailable() = 0;
    virtual bool IsVersionCheckDue() = 0;
    virtual uint64_t GetLastAnnouncementCheck() = 0;
    virtual uint64_t GetLastAnnouncementDelay() = 0;
    virtual int GetVersionMajor() = 0;
    virtual int GetVersionMinor() = 0;
    virtual int GetVersionBuild() = 0;
    virtual void SetVersionMajor(int value) = 0;
    virtual void SetVersionMinor(int value) = 0;
    virtual void SetVersionBuild(int value) = 0;
    virtual void SetNewAnnouncements(int value) = 0;
    virtual void SetNewVersionAvailable(const QString& value) = 0;
    virtual void SetLastVersionCheckNow() = 0;
    virtual void SetUpdateNoticesOn(bool on) = 0;
    virtual void SetAnnouncementsOn(bool on) = 0;
    virtual void SetCollectStatsOn(bool on) = 0;
    virtual void SetLastAnnouncementCheck(uint64_t seconds) = 0;
    virtual void SetLastAnnouncementDelay(uint64_t seconds) = 0;
};
