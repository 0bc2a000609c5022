#pragma once

#include "server/engine/IPrismhostSettings.h"
#include "server/engine/SettingsFileGuard.h"

#include <QDateTime>

#include <memory>

class SettingsWriter;

// The settings store on Qt's native per-user settings (an INI file under the user's configuration
// folder), for the organisation and application names set on the application before it is made.
// The guard base comes first, so that it has looked at the files before QSettings reads them.
class PrismhostSettings : private SettingsFileGuard, public IPrismhostSettings
{
public:
    static constexpr const char* kOrganisation = "Velmora Technologies";
    static constexpr const char* kApplication = "Glintview For Hexloft";

    PrismhostSettings();
    // Writes what changed into the file before the store goes: a normal end leaves it current.
    ~PrismhostSettings() override;

    // The store's writes. Each value is the store's at once, for every reader in this process; the
    // file follows on the store's writer thread, never on the caller's (QSettings would write it on
    // the thread that owns the store, the window's, waiting on the disk). These hide QSettings' own.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    void clear();
    // Waits until the file holds every change made so far; false when it cannot be written.
    bool WaitUntilWritten();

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

protected:
    // QSettings' own deferred write, which would wait on the disk here, is left to the writer.
    bool event(QEvent* event) override;

private:
    QString FullKey(const QString& key) const;

    std::unique_ptr<SettingsWriter> _writer;
};
