#pragma once

#include <QString>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Writes the settings store's changes into its file on a thread of its own, so that the thread that
// changes a setting (the window's, at every saved picture and every step of an edge drag) never
// waits on the disk: writing the file waits for it twice (its lock file and the file itself are
// synced to the disk), tens of milliseconds on a busy machine.
//
// The store keeps every value in memory at once; this writer only carries the changes to the disk.
// Changes that come while it waits a moment, or while it writes, go into one write (an edge drag is
// one or two writes, not one for every step). Each write holds the store's lock file, reads the file
// as it is now (another program may have changed other keys), applies the changes, writes the
// result beside it, syncs it and renames it over the file: a reader sees the old file or the new
// one, never half of one. A write that fails keeps its changes for the next one and says so once.
class SettingsWriter
{
public:
    struct Change
    {
        enum class Kind
        {
            Set,
            Remove, // the key and every key under it, as QSettings::remove
            Clear,
        };
        Kind kind = Kind::Set;
        QString key;
        QVariant value;
    };

    // `file` is the store's own file; `failureReported`: the store has said already that it cannot
    // write it, so a failed write adds no line. `gather` is how long a first change waits for others.
    SettingsWriter(const QString& file, bool failureReported,
                   std::chrono::milliseconds gather = std::chrono::milliseconds(100));
    // Finishes the write under way; what is queued stays unwritten (the store writes it itself).
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    void Record(Change change);
    // Writes what is queued now, without the gathering wait, and waits for it: false when the write
    // failed (its changes stay queued).
    bool WaitUntilWritten();
    // How many writes reached the file.
    int WritesMade() const;

private:
    void Run();
    bool Write(const std::vector<Change>& changes, std::string& why) const;

    const QString _file;
    const std::chrono::milliseconds _gather;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _done;
    std::vector<Change> _queued;
    bool _writing = false;
    bool _urgent = false;
    bool _stop = false;
    bool _lastFailed = false;
    bool _held = false; // a write failed: the next change, or a wait, tries again
    bool _failureReported;
    unsigned long long _generation = 0; // counts the writes tried, for WaitUntilWritten
    int _writesMade = 0;
    std::thread _thread;
};
