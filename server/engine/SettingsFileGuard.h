#pragma once

#include <QString>
#include <QStringList>

class QSettings;

// Runs before the store's QSettings reads its files, which it does as it is made and without any
// bound: it would wait for ever on a pipe at the file's path and read a link to /dev/zero or a huge
// file until memory runs out. A file of the user's that is not a regular file within the settings
// size limit is therefore moved aside to "<name>.unreadable" (then ".unreadable.1", ...), with a log
// line: nothing it held is lost, the store starts from its defaults and its next write makes a
// fresh file. Installation-wide files are the administrator's and are left alone.
class SettingsFileGuard
{
public:
    // The files of the application's own organisation and application names.
    SettingsFileGuard();
    SettingsFileGuard(const QString& organisation, const QString& application);

    // The user-scope files QSettings reads for these names, most specific first.
    static QStringList UserFiles(const QString& organisation, const QString& application);

    // Every file QSettings reads for these names, most specific first: the user's, then the
    // installation's.
    static QStringList ReadFiles(const QString& organisation, const QString& application);
    // Whether QSettings, reading this file alone, finds lines it cannot parse.
    static bool HasLinesThatCannotBeRead(const QString& file);

    // Runs once the store has read its file. Lines QSettings cannot parse it skips, and its next
    // write keeps only what it parsed: a copy of the file as it was is kept beside it first, so
    // the user's text is not lost with them. The log line names the file that holds such lines,
    // which may be one of the organisation's behind the store's own (those the store never
    // writes, so they need no copy). A file it cannot read or a place it cannot write gets a log
    // line too, as the store itself says nothing: it starts from its defaults, or its changes
    // last only until the program ends.
    // Answers whether the store's file can be written.
    static bool CheckLoaded(QSettings& store);
};
