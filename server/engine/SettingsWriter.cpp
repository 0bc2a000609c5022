#include "server/engine/SettingsWriter.h"

#include "platform/os/UserSettings.h"

#include "core/IMgrConsole.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Qt waits for ever on a lock file another live process holds; the writer gives up after this and
// tries again with the next change.
constexpr int kLockWaitMs = 10000;

void Apply(QSettings& settings, const SettingsWriter::Change& change)
{
    switch (change.kind) {
    case SettingsWriter::Change::Kind::Set: settings.setValue(change.key, change.value); break;
    case SettingsWriter::Change::Kind::Remove: settings.remove(change.key); break;
    case SettingsWriter::Change::Kind::Clear: settings.clear(); break;
    }
}

}

SettingsWriter::SettingsWriter(const QString& file, bool failureReported, std::chrono::milliseconds gather)
    : _file(file), _gather(gather), _failureReported(failureReported)
{
    _thread = std::thread([this] { Run(); });
}

SettingsWriter::~SettingsWriter()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    _thread.join();
}

void SettingsWriter::Record(Change change)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A later value of a key replaces a queued one, unless a removal came between them.
        bool replaced = false;
        if (change.kind == Change::Kind::Set) {
            for (auto it = _queued.rbegin(); it != _queued.rend() && it->kind == Change::Kind::Set; ++it) {
                if (it->key == change.key) {
                    it->value = change.value;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            _queued.push_back(std::move(change));
        _held = false;
    }
    _wake.notify_all();
}

bool SettingsWriter::WaitUntilWritten()
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (_queued.empty() && !_writing)
        return !_lastFailed;
    // The write under way may have started before the last change: one more write must end.
    const unsigned long long until = _generation + (_writing ? 2 : 1);
    _urgent = true;
    _held = false;
    _wake.notify_all();
    _done.wait(lock, [&] { return _generation >= until || (_queued.empty() && !_writing) || _stop; });
    return !_lastFailed;
}

int SettingsWriter::WritesMade() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _writesMade;
}

void SettingsWriter::Run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [&] { return _stop || (!_queued.empty() && !_held); });
        if (_stop)
            return;
        // Gather: the steps of a drag come every few milliseconds.
        if (!_urgent)
            _wake.wait_for(lock, _gather, [&] { return _stop || _urgent; });
        if (_stop)
            return;
        std::vector<Change> changes;
        changes.swap(_queued);
        _urgent = false;
        _writing = true;
        lock.unlock();

        std::string why;
        const bool written = Write(changes, why);

        lock.lock();
        _writing = false;
        ++_generation;
        _lastFailed = !written;
        if (written) {
            ++_writesMade;
            _failureReported = false;
        } else {
            // Kept for the next write, ahead of what came meanwhile.
            changes.insert(changes.end(), std::make_move_iterator(_queued.begin()),
                           std::make_move_iterator(_queued.end()));
            _queued.swap(changes);
            // Tried again with the next change, not in a loop against a disk that refuses.
            _held = true;
            if (!_failureReported) {
                _failureReported = true;
                Corvane::GetMgrConsole()->Error(
                    "Settings: %s cannot be written (%s); changed settings last only until the program ends.\n",
                    _file.toStdString().c_str(), why.c_str());
            }
        }
        _done.notify_all();
    }
}

bool SettingsWriter::Write(const std::vector<Change>& changes, std::string& why) const
{
    // A file that is a link is written where it leads, as Qt writes it.
    const QFileInfo link(_file);
    const QString target = link.isSymLink() ? link.symLinkTarget() : _file;
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder)) {
        why = "its folder cannot be made";
        return false;
    }
    QLockFile lock(_file + ".lock");
    if (!lock.tryLock(kLockWaitMs)) {
        why = lock.error() == QLockFile::LockFailedError ? "another program holds its lock file"
                                                         : "its lock file cannot be made";
        return false;
    }
    const std::string path = target.toStdString();
    const Corvane::Os::BoundedFileText now = Corvane::Os::ReadBoundedFile(path, Corvane::Os::kMaxSettingsFileBytes);
    if (now.openError != 0) {
        why = std::strerror(now.openError);
        return false;
    }
    if (now.state == Corvane::Os::SettingsFileState::NotRegular || now.state == Corvane::Os::SettingsFileState::TooLarge) {
        why = "what is there is not a settings file";
        return false;
    }

    QTemporaryFile next(target + ".XXXXXX");
    next.setAutoRemove(false);
    if (!next.open()) {
        why = next.errorString().toStdString();
        return false;
    }
    const QString nextName = next.fileName();
    auto fail = [&](std::string reason) {
        why = std::move(reason);
        QFile::remove(nextName);
        return false;
    };
    if (next.write(now.text.data(), qint64(now.text.size())) != qint64(now.text.size()) || !next.flush())
        return fail(next.errorString().toStdString());
    if (info.exists())
        next.setPermissions(info.permissions());
    next.close();
    {
        // The file's own format, parsed and written by Qt as the store's own writes would be.
        QSettings settings(nextName, QSettings::IniFormat);
        for (const Change& change : changes)
            Apply(settings, change);
        settings.sync(); // syncs the new file to the disk before it takes the old one's place
        if (settings.status() != QSettings::NoError)
            return fail("the new file cannot be written");
    }
    if (std::rename(nextName.toStdString().c_str(), path.c_str()) != 0)
        return fail(std::strerror(errno));
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
