/*
 * Keeps the user's settings in a QSettings store whose file is written by a separate writer.
 * Getters read the store in memory. Setters go through setValue, which changes the store first and
 * then records the same change with the writer, so the two stay in step. Every change therefore
 * has to use this class's setValue, remove or clear; one made through the QSettings base would not
 * reach the writer.
 */
#include "server/engine/PrismhostSettings.h"

#include "server/engine/SettingsWriter.h"

#include <QEvent>

namespace {

// These strings are the keys in the users' files: with one changed, the value stored under the old
// key is no longer found and its getter falls back to the default.
const char kNewAnnouncements[] = "NewAnnouncements";
const char kNewVersionAvailable[] = "NewVersionAvailable";
const char kUpdateNoticesOn[] = "UpdateNoticesOn";
const char kAnnouncementsOn[] = "AnnouncementsOn";
const char kCollectStatsOn[] = "CollectStatsOn";
const char kLastVersionCheck[] = "LastVersionCheck";
const char kLastAnnouncementCheck[] = "LastAnnouncementCheck";
const char kLastAnnouncementDelay[] = "LastAnnouncementDelay";
const char kVersionMajor[] = "VersionMajor";
const char kVersionMinor[] = "VersionMinor";
const char kVersionBuild[] = "VersionBuild";

}

PrismhostSettings::PrismhostSettings()
{
    // The base classes are complete by now, so QSettings has its file name and CheckLoaded can
    // look at what was parsed. The writer is also told when the file cannot be written.
    const bool writable = CheckLoaded(*this);
    _writer = std::make_unique<SettingsWriter>(fileName(), !writable);
}

PrismhostSettings::~PrismhostSettings()
{
    // The write under way ends; what is still queued the store writes itself, here, once: Qt's
    // write merges every change of this run into the file as it is now.
    _writer.reset();
    QSettings::sync();
}

// A recorded change carries no group, so its key must be complete: "Size" inside group "Window"
// becomes "Window/Size". An empty key gives the group itself, matching QSettings::remove, which
// with an empty key removes the current group.
QString PrismhostSettings::FullKey(const QString& key) const
{
    const QString prefix = group();
    if (prefix.isEmpty())
        return key;
    return key.isEmpty() ? prefix : prefix + "/" + key;
}

void PrismhostSettings::setValue(const QString& key, const QVariant& value)
{
    QSettings::setValue(key, value);
    _writer->Record({SettingsWriter::Change::Kind::Set, FullKey(key), value});
}

void PrismhostSettings::remove(const QString& key)
{
    QSettings::remove(key);
    _writer->Record({SettingsWriter::Change::Kind::Remove, FullKey(key), QVariant()});
}

void PrismhostSettings::clear()
{
    QSettings::clear();
    // No key is needed, because QSettings::clear drops every entry whatever group is open.
    _writer->Record({SettingsWriter::Change::Kind::Clear, QString(), QVariant()});
}

bool PrismhostSettings::WaitUntilWritten() { return _writer->WaitUntilWritten(); }

bool PrismhostSettings::event(QEvent* event)
{
    // Answering true marks the event as handled, so QSettings does not flush here.
    if (event->type() == QEvent::UpdateRequest)
        return true;
    return QSettings::event(event);
}

int PrismhostSettings::GetNewAnnouncements() { return value(kNewAnnouncements, 0).toInt(); }
QString PrismhostSettings::GetNewVersionAvailable() { return value(kNewVersionAvailable, QString()).toString(); }
// The three switches count as on while their key is missing, so a fresh or cleared store has
// notices, announcements and statistics enabled.
bool PrismhostSettings::GetUpdateNoticesOn() { return value(kUpdateNoticesOn, true).toBool(); }
bool PrismhostSettings::GetAnnouncementsOn() { return value(kAnnouncementsOn, true).toBool(); }
bool PrismhostSettings::GetCollectStatsOn() { return value(kCollectStatsOn, true).toBool(); }
// An empty text stands for no new version, so storing one withdraws the notice.
bool PrismhostSettings::IsNewVersionAvailable() { return !GetNewVersionAvailable().isEmpty(); }
uint64_t PrismhostSettings::GetLastAnnouncementCheck() { return value(kLastAnnouncementCheck, 0).toULongLong(); }
uint64_t PrismhostSettings::GetLastAnnouncementDelay() { return value(kLastAnnouncementDelay, 0).toULongLong(); }
int PrismhostSettings::GetVersionMajor() { return value(kVersionMajor, 0).toInt(); }
int PrismhostSettings::GetVersionMinor() { return value(kVersionMinor, 0).toInt(); }
int PrismhostSettings::GetVersionBuild() { return value(kVersionBuild, 0).toInt(); }
void PrismhostSettings::SetVersionMajor(int v) { setValue(kVersionMajor, v); }
void PrismhostSettings::SetVersionMinor(int v) { setValue(kVersionMinor, v); }
void PrismhostSettings::SetVersionBuild(int v) { setValue(kVersionBuild, v); }
void PrismhostSettings::SetNewAnnouncements(int v) { setValue(kNewAnnouncements, v); }
void PrismhostSettings::SetNewVersionAvailable(const QString& v) { setValue(kNewVersionAvailable, v); }
void PrismhostSettings::SetLastVersionCheckNow() { setValue(kLastVersionCheck, QDateTime::currentDateTimeUtc()); }
void PrismhostSettings::SetUpdateNoticesOn(bool on) { setValue(kUpdateNoticesOn, on); }
void PrismhostSettings::SetAnnouncementsOn(bool on) { setValue(kAnnouncementsOn, on); }
void PrismhostSettings::SetCollectStatsOn(bool on) { setValue(kCollectStatsOn, on); }
// The cast picks a type QVariant has a constructor for; uint64_t is unsigned long on some
// platforms.
void PrismhostSettings::SetLastAnnouncementCheck(uint64_t s) { setValue(kLastAnnouncementCheck, qulonglong(s)); }
void PrismhostSettings::SetLastAnnouncementDelay(uint64_t s) { setValue(kLastAnnouncementDelay, qulonglong(s)); }

bool PrismhostSettings::IsVersionCheckDue()
{
    return IsVersionCheckDueAt(QDateTime::currentDateTimeUtc());
}

bool PrismhostSettings::IsVersionCheckDueAt(const QDateTime& nowUtc)
{
    const bool on = GetUpdateNoticesOn();
    const QDateTime last = value(kLastVersionCheck, QDateTime()).toDateTime();
    // daysTo counts midnights, not spans of 24 hours: after a check on 1 June at 23:50 UTC, 7 June
    // at 00:10 gives 6 and is not due, while 8 June at 00:10 gives 7 and is. With no valid last
    // check, the switch alone decides.
    if (on && last.isValid())
        return last.toUTC().daysTo(nowUtc.toUTC()) > 6;
    return on;
}

void PrismhostSettings::ClearAll()
{
    // Read before the clear, after which the missing key would read as consent.
    const bool optedOut = !GetCollectStatsOn();
    clear();
    if (optedOut)
        SetCollectStatsOn(false);
    // The scripting extension reads the opt-out from the file: the reset is there when it returns.
    WaitUntilWritten();
}
