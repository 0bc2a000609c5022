#include "platform/image/ReplacingFile.h"

#include "platform/image/ImageStatus.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvane::Image {

namespace {

std::string ErrnoText(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Temporary files are named ".<name>.partial-<pid>-XXXXXX": hidden, after the picture they will
// become (cut to fit the name limit), with the writer's process id, so that a later save can
// tell a temporary whose writer died (killed mid-write) from one that a live save is writing.
const char kTempMarker[] = ".partial-";
constexpr std::size_t kNameMax = 255;
// A temporary untouched this long is stale whoever wrote it: no save takes a day.
constexpr time_t kStaleSeconds = 24 * 60 * 60;

std::string TempPattern(const std::string& name)
{
    const std::string suffix = kTempMarker + std::to_string(getpid()) + "-XXXXXX";
    std::string stem = name;
    const std::size_t room = kNameMax - 1 - suffix.size();
    if (stem.size() > room) {
        // Cut on a character boundary of a UTF-8 name.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return "." + stem + suffix;
}

bool IsTempChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The writer's process id when `entry` is named exactly as our temporaries are.
bool ParseTempName(const std::string& entry, pid_t& pid)
{
    const std::size_t marker = entry.rfind(kTempMarker);
    if (entry.size() < 2 || entry[0] != '.' || marker == std::string::npos || marker < 2)
        return false;
    std::size_t at = marker + sizeof kTempMarker - 1;
    long long value = 0;
    const std::size_t digits = at;
    while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9' && at - digits < 10)
        value = value * 10 + (entry[at++] - '0');
    if (at == digits || value <= 0 || value > std::numeric_limits<pid_t>::max())
        return false;
    if (at >= entry.size() || entry[at] != '-' || entry.size() - at - 1 != 6)
        return false;
    for (std::size_t i = at + 1; i < entry.size(); ++i) {
        if (!IsTempChar(entry[i]))
            return false;
    }
    pid = static_cast<pid_t>(value);
    return true;
}

}

int RemoveStaleTemporaries(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    const int fd = dirfd(dir);
    const time_t now = time(nullptr);
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        pid_t pid = 0;
        if (!ParseTempName(name, pid))
            continue;
        // Only our own regular files: never a link, a folder, or another user's file.
        struct stat info;
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid())
            continue;
        const bool writerGone = kill(pid, 0) != 0 && errno == ESRCH;
        const bool untouched = now - info.st_mtime >= kStaleSeconds;
        if ((writerGone || untouched) && unlinkat(fd, name.c_str(), 0) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
}

namespace {

// The permissions a plain new file would get: mkstemp makes its file private.
mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}

int StatusFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR:
    case ELOOP:
        return kStatus_BadFilename;
    case ENOMEM:
        return kStatus_OutOfMemory;
    default:
        return kStatus_FailedWrite;
    }
}

ReplacingFile::~ReplacingFile()
{
    Abandon();
}

int ReplacingFile::Open(const std::string& path, std::string& error)
{
    Abandon();
    if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/') {
        error = "'" + path + "' is no file name";
        return kStatus_BadFilename;
    }
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = path + " is a folder";
        return kStatus_BadFilename;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > kNameMax) {
        error = "the name " + name + " is too long";
        return kStatus_BadFilename;
    }
    // What a save killed before its end left here goes first.
    RemoveStaleTemporaries(folder);
    std::string pattern = (slash == std::string::npos ? std::string("./") : folder) + TempPattern(name);
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int saved = errno;
        error = ErrnoText("cannot create a file in", folder, saved);
        return StatusFromErrno(saved);
    }
    fchmod(fd, NewFileMode());
    _fd = fd;
    _path = path;
    _tempPath = pattern;
    return kStatus_OK;
}

int ReplacingFile::Commit(std::string& error)
{
    if (_fd < 0) {
        error = "no file is open";
        return kStatus_FailedWrite;
    }
    // The data must be on disk before the name points at it, or a crash could leave an empty
    // picture under the user's name.
    if (fsync(_fd) != 0) {
        const int saved = errno;
        error = ErrnoText("cannot write", _path, saved);
        Abandon();
        return StatusFromErrno(saved) == kStatus_OutOfMemory ? kStatus_OutOfMemory : kStatus_FailedWrite;
    }
    const int fd = _fd;
    _fd = -1;
    if (close(fd) != 0) {
        const int saved = errno;
        error = ErrnoText("cannot write", _path, saved);
        unlink(_tempPath.c_str());
        _tempPath.clear();
        return kStatus_FailedWrite;
    }
    if (rename(_tempPath.c_str(), _path.c_str()) != 0) {
        const int saved = errno;
        error = ErrnoText("cannot rename the picture into", _path, saved);
        unlink(_tempPath.c_str());
        _tempPath.clear();
        return saved == EISDIR ? kStatus_BadFilename : kStatus_FailedWrite;
    }
    _tempPath.clear();
    return kStatus_OK;
}

void ReplacingFile::Abandon()
{
    if (_fd >= 0)
        close(_fd);
    _fd = -1;
    if (!_tempPath.empty())
        unlink(_tempPath.c_str());
    _tempPath.clear();
}

}
