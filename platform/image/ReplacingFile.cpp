#include "platform/image/ReplacingFile.h"

#include "platform/image/ImageStatus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvane::Image {

namespace {

std::string ErrnoText(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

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
    std::string pattern = folder + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    // A name at the length limit leaves no room for the temporary's suffix.
    if (name.size() + 8 > 255) {
        error = "the name " + name + " is too long";
        return kStatus_BadFilename;
    }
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
