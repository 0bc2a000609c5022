#include "server/engine/SettingsFileGuard.h"

#include "platform/os/UserSettings.h"

#include "core/IMgrConsole.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>
#include <QUuid>

#include <cstdio>

namespace {

// A free name beside `path` for the file that is moved aside.
QString AsideName(const QString& path)
{
    const QString base = path + ".unreadable";
    QString candidate = base;
    for (int n = 1; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + "." + QString::number(n);
    return candidate;
}

}

SettingsFileGuard::SettingsFileGuard()
    : SettingsFileGuard(QCoreApplication::organizationName(), QCoreApplication::applicationName())
{
}

SettingsFileGuard::SettingsFileGuard(const QString& organisation, const QString& application)
{
    using Corvane::Os::SettingsFileState;
    for (const QString& file : UserFiles(organisation, application)) {
        const std::string path = file.toStdString();
        const SettingsFileState state = Corvane::Os::CheckSettingsFile(path);
        if (state == SettingsFileState::Missing || state == SettingsFileState::Readable)
            continue;
        const QString aside = AsideName(file);
        const char* what = state == SettingsFileState::TooLarge ? "is larger than the limit of 1 MiB for a settings file"
                                                                : "is not a regular file";
        if (std::rename(path.c_str(), aside.toStdString().c_str()) == 0)
            Corvane::GetMgrConsole()->Error("Settings: %s %s; moved aside to %s, the settings start from their defaults.\n",
                                   path.c_str(), what, aside.toStdString().c_str());
        else
            Corvane::GetMgrConsole()->Error("Settings: %s %s and cannot be moved aside; the settings may not load.\n",
                                   path.c_str(), what);
    }
}

QStringList SettingsFileGuard::UserFiles(const QString& organisation, const QString& application)
{
    // QSettings tells its user folder (which QSettings::setPath may have changed) only through a
    // store's file name: a store under a name nobody uses has no file to read.
    const QString probeName = "probe-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString folder = QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, probeName).fileName())
                               .absolutePath();
    QStringList files;
    if (organisation.isEmpty())
        return files;
    if (!application.isEmpty())
        files << folder + "/" + organisation + "/" + application + ".conf";
    files << folder + "/" + organisation + ".conf";
    return files;
}

QStringList SettingsFileGuard::ReadFiles(const QString& organisation, const QString& application)
{
    QStringList files = UserFiles(organisation, application);
    if (organisation.isEmpty())
        return files;
    if (!application.isEmpty())
        files << QSettings(QSettings::NativeFormat, QSettings::SystemScope, organisation, application).fileName();
    files << QSettings(QSettings::NativeFormat, QSettings::SystemScope, organisation).fileName();
    return files;
}

bool SettingsFileGuard::HasLinesThatCannotBeRead(const QString& file)
{
    const Corvane::Os::BoundedFileText read =
        Corvane::Os::ReadBoundedFile(file.toStdString(), Corvane::Os::kMaxSettingsFileBytes);
    if (read.state != Corvane::Os::SettingsFileState::Readable)
        return false;
    // QSettings keeps one parse of a file for every store on its path, and the store's parse has
    // seen the lines already: a copy under a name of its own is parsed anew.
    QTemporaryFile copy;
    if (!copy.open() || copy.write(read.text.data(), qint64(read.text.size())) != qint64(read.text.size()) ||
        !copy.flush())
        return false;
    QSettings alone(copy.fileName(), QSettings::IniFormat);
    alone.allKeys();
    return alone.status() == QSettings::FormatError;
}

bool SettingsFileGuard::CheckLoaded(QSettings& store)
{
    Corvane::IMgrConsole* console = Corvane::GetMgrConsole();
    const QString file = store.fileName();
    const std::string path = file.toStdString();
    // The store replaces its file through a new one beside it: the folder must take new files too.
    // (isWritable makes the folder when it is missing, so the folder is looked at after it.)
    const bool fileWritable = store.isWritable();
    const QFileInfo folder(QFileInfo(file).absolutePath());
    const bool writable = fileWritable && folder.isDir() && folder.isWritable();
    // QSettings parses a section's lines only when a key of it is first asked for.
    store.allKeys();
    if (store.status() == QSettings::FormatError) {
        // The status is the same whichever file of the chain holds the lines (the organisation's
        // files behind the application's, the installation's behind the user's): each is read
        // again alone to name the right one. Only the store's own file is ever rewritten.
        QStringList bad;
        for (const QString& read : ReadFiles(store.organizationName(), store.applicationName()))
            if (HasLinesThatCannotBeRead(read))
                bad << read;
        if (bad.isEmpty())
            bad << file;
        for (const QString& badFile : bad) {
            const std::string badPath = badFile.toStdString();
            if (badFile != file) {
                console->Error("Settings: %s has lines that cannot be read; the values that can are used.\n",
                               badPath.c_str());
                continue;
            }
            // A file the store cannot write it never rewrites: nothing to keep, and no copy at every start.
            const QString aside = writable ? AsideName(file) : QString();
            if (!writable)
                console->Error("Settings: %s has lines that cannot be read; the values that can are used.\n",
                               path.c_str());
            else if (QFile::copy(file, aside))
                console->Error("Settings: %s has lines that cannot be read; the values that can are used, and the "
                               "file as it was is kept as %s.\n",
                               path.c_str(), aside.toStdString().c_str());
            else
                console->Error("Settings: %s has lines that cannot be read and no copy of it can be kept; the "
                               "values that can are used, and the next change of a setting drops the rest.\n",
                               path.c_str());
        }
    } else if (store.status() == QSettings::AccessError) {
        console->Error("Settings: %s cannot be read; the settings start from their defaults.\n", path.c_str());
    }
    if (!writable)
        console->Warning("Settings: %s cannot be written; changed settings last only until the program ends.\n",
                         path.c_str());
    return writable;
}
