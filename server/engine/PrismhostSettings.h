#pragma once

#include "server/engine/IPrismhostSettings.h"
#include "server/engine/SettingsFileGuard.h"

#include <QDateTime>

// The settings store on Qt's native per-user settings (an INI file under the user's configuration
// folder), for the organisation and application names set on the application before it is made.
// The guard base comes first, so that it has looked at the files before QSettings reads them.
class PrismhostSettings : private SettingsFileGuard, public IPrismhostSettings
{
public:
    static constexpr const char* kOrganisation = "Velmora Technologies";
    static constexpr const char* kApplication = "Glintview For Hexloft";

    PrismhostSettings();
    ~PrismhostSettings() override = default;

    int GetNewAnnouncements() override;
    QString GetNewVersionAvailable() override;
    bool GetUpdateNoticesOn() override;
    bool GetAnnouncementsOn() override;
    bool GetCollectStatsOn() override;
    bool IsNewVersionAvailable() override;
    // Due when notices are on and the last check is missing or more than 6 midnights (UTC) ago.
    bool IsVersionCheckDue() override;
    uint64_t GetLastAnnouncementCheck() override;
    uint64_t GetLastAnnouncementDelay() override;
    int GetVersionMajor() override;
    int GetVersionMinor() override;
    int GetVersionBuild() override;
    void SetVersionMajor(int value) override;
    void SetVersionMinor(int value) override;
    void SetVersionBuild(int value) override;
    void SetNewAnnouncements(int value) override;
    void SetNewVersionAvailable(const QString& value) override;
    void SetLastVersionCheckNow() override;
    void SetUpdateNoticesOn(bool on) override;
    void SetAnnouncementsOn(bool on) override;
    void SetCollectStatsOn(bool on) override;
    void SetLastAnnouncementCheck(uint64_t seconds) override;
    void SetLastAnnouncementDelay(uint64_t seconds) override;

    // The host's reset command: every key goes, except a statistics opt-out, which a reset must
    // never turn back into consent.
    void ClearAll();

    // The check against a given "now", for callers that pass their own clock.
    bool IsVersionCheckDueAt(const QDateTime& nowUtc);
};
