#include "extension/TextureHandOver.h"

#include "platform/os/Processes.h"
#include "server/shared/TextureFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <system_error>
#include <vector>

namespace {

// Fresh names for the whole process: two API objects never race for one.
std::atomic<uint64_t> gSequence{0};

std::string ErrnoText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// The file's own name, kept readable and harmless: letters, digits, '.', '-' and '_' stay, every
// other byte becomes '_', and only the last 96 bytes are kept (the extension with them). Behind the
// prefix it can never be ".", ".." or name another folder.
std::string TargetName(const std::string& path, uint64_t sequence)
{
    std::string name = path.substr(path.rfind('/') + 1);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain)
            c = '_';
    }
    if (name.size() > 96)
        name.erase(0, name.size() - 96);
    return "gx" + std::to_string(::getpid()) + "-" + std::to_string(sequence) + "-" + name;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return _fd; }
    // Closes now and says whether the data reached the file system without an error.
    bool Close()
    {
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0;
    }

private:
    int _fd;
};

// Copies the open regular file into a new file at `target`, made by this call; the target is
// removed again when the copy fails. EEXIST in `error` when the name is taken.
bool CopyInto(int source, const std::string& target, int& error)
{
    Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.Get() < 0) {
        error = errno;
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got > 0 && !WriteAll(out.Get(), buffer, size_t(got)))) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
    }
    if (!ok)
        error = errno;
    if (!out.Close() && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

// A new name `target` for the regular file `from`: a hard link, or a copy where no link can be
// made. EEXIST in `error` when the name is taken.
bool LinkOrCopy(const std::string& from, const std::string& target, int& error)
{
    if (::link(from.c_str(), target.c_str()) == 0)
        return true;
    error = errno;
    if (error == EEXIST)
        return false;
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (source.Get() < 0) {
        error = errno;
        return false;
    }
    return CopyInto(source.Get(), target, error);
}

// The process id in a kept folder's name as _Keep makes it, ".gx<pid>-kept-XXXXXX" (mkdtemp's six
// letters and digits); 0 for any other name.
long KeptFolderPid(const char* name)
{
    const std::string text = name;
    const std::string prefix = ".gx", middle = "-kept-";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return 0;
    size_t at = prefix.size();
    long pid = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - prefix.size() < 10)
        pid = pid * 10 + (text[at++] - '0');
    if (at == prefix.size() || text.compare(at, middle.size(), middle) != 0)
        return 0;
    at += middle.size();
    if (text.size() != at + 6)
        return 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return 0;
    }
    return pid;
}

// A host that was killed leaves its kept copies behind, a full copy of every texture it handed over.
// A folder of them goes once it is proven stale: named as _Keep names them, a real folder of this
// user's, and its process no longer runs (a process that still has the id, whatever it is, keeps
// the folder). Only the regular files in it go, then the folder if that left it empty.
void RemoveStaleKeptFolders(const std::string& folder)
{
    const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        return;
    DIR* entries = ::fdopendir(root);
    if (!entries) {
        ::close(root);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(entries)) {
        const long pid = KeptFolderPid(entry->d_name);
        if (pid <= 0 || pid == long(::getpid()) || Corvane::Os::IsProcessRunning(pid))
            continue;
        struct stat info{};
        if (::fstatat(root, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid())
            stale.push_back(entry->d_name);
    }
    for (const std::string& name : stale) {
        const int kept = ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (kept < 0)
            continue;
        if (DIR* copies = ::fdopendir(kept)) {
            std::vector<std::string> files;
            while (const dirent* entry = ::readdir(copies)) {
                struct stat info{};
                if (::fstatat(kept, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
                    info.st_uid == ::geteuid())
                    files.push_back(entry->d_name);
            }
            for (const std::string& file : files)
                ::unlinkat(kept, file.c_str(), 0);
            ::closedir(copies);
        } else {
            ::close(kept);
        }
        ::unlinkat(root, name.c_str(), AT_REMOVEDIR);
    }
    ::closedir(entries);
}

}

std::string TextureHandOver::Folder() const
{
    return _folder.empty() ? TextureFolder::DefaultPath() : _folder;
}

TextureHandOver::~TextureHandOver()
{
    _DropKept();
}

TextureHandOver::TextureHandOver(TextureHandOver&& other) noexcept
    : _folder(std::move(other._folder)), _handedOver(std::move(other._handedOver)),
      _keptFolder(std::move(other._keptFolder)), _sweptFolder(std::move(other._sweptFolder)), _server(other._server)
{
    other._handedOver.clear();
    other._keptFolder.clear();
}

TextureHandOver& TextureHandOver::operator=(TextureHandOver&& other) noexcept
{
    if (this != &other) {
        _DropKept();
        _folder = std::move(other._folder);
        _handedOver = std::move(other._handedOver);
        _keptFolder = std::move(other._keptFolder);
        _sweptFolder = std::move(other._sweptFolder);
        _server = other._server;
        other._handedOver.clear();
        other._keptFolder.clear();
    }
    return *this;
}

void TextureHandOver::_DropKept()
{
    for (const auto& [path, entry] : _handedOver)
        if (!entry.kept.empty())
            ::unlink(entry.kept.c_str());
    _handedOver.clear();
    if (!_keptFolder.empty())
        ::rmdir(_keptFolder.c_str());
    _keptFolder.clear();
}

void TextureHandOver::Forget(const std::string& path)
{
    const auto entry = _handedOver.find(path);
    if (entry == _handedOver.end())
        return;
    if (!entry->second.kept.empty())
        ::unlink(entry->second.kept.c_str());
    _handedOver.erase(entry);
}

bool TextureHandOver::HandOver(const std::string& path, std::string& handedOver, std::string& error)
{
    struct stat info{};
    const bool present = ::lstat(path.c_str(), &info) == 0;
    const int lookError = errno;
    // The file went into the folder before and nothing stands at its old place: the same texture.
    const auto earlier = _handedOver.find(path);
    const bool again = earlier != _handedOver.end() && !present && lookError == ENOENT;
    if (again && (earlier->second.server == _server || earlier->second.kept.empty())) {
        handedOver = earlier->second.sent;
        return true;
    }
    if (path.empty()) {
        error = "no file named";
        return false;
    }
    if (!present && !again) {
        error = ErrnoText(lookError);
        return false;
    }
    const std::string named = Folder();
    if (!TextureFolder::Prepare(named, error))
        return false;
    // The path goes out in its resolved form, the form in which the server knows it again.
    char resolved[PATH_MAX];
    if (!::realpath(named.c_str(), resolved)) {
        error = "the texture folder " + named + " cannot be read: " + ErrnoText(errno);
        return false;
    }
    const std::string folder = resolved;
    if (_sweptFolder != folder) {
        RemoveStaleKeptFolders(folder);
        _sweptFolder = folder;
    }
    std::string target;
    if (again) {
        // Sent to a new server: what the last one read is gone with it.
        if (!_HandOverKept(folder, path, earlier->second.kept, target, error))
            return false;
        earlier->second.sent = target;
        earlier->second.server = _server;
        handedOver = target;
        return true;
    }
    if (!_MoveIn(folder, path, info, target, error))
        return false;
    Entry& entry = _handedOver[path];
    if (!entry.kept.empty())
        ::unlink(entry.kept.c_str());
    entry.sent = target;
    entry.kept = _Keep(folder, target);
    entry.server = _server;
    handedOver = target;
    return true;
}

std::string TextureHandOver::_Keep(const std::string& folder, const std::string& target)
{
    if (_keptFolder.empty()) {
        std::string name = folder + "/.gx" + std::to_string(::getpid()) + "-kept-XXXXXX";
        if (!::mkdtemp(name.data()))
            return {};
        _keptFolder = name;
    }
    const std::string kept = _keptFolder + target.substr(target.rfind('/'));
    int error = 0;
    return LinkOrCopy(target, kept, error) ? kept : std::string();
}

bool TextureHandOver::_HandOverKept(const std::string& folder, const std::string& path, const std::string& kept,
                                    std::string& target, std::string& error)
{
    constexpr int kAttempts = 64;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = folder + "/" + TargetName(path, gSequence++);
        int copyError = 0;
        if (LinkOrCopy(kept, candidate, copyError)) {
            target = candidate;
            return true;
        }
        if (copyError != EEXIST) {
            error = "its kept copy cannot be handed over again: " + ErrnoText(copyError);
            return false;
        }
    }
    error = "no free name in " + folder;
    return false;
}

bool TextureHandOver::_MoveIn(const std::string& folder, const std::string& path, struct stat info,
                              std::string& target, std::string& error)
{
    // A link is not moved (the server refuses links): the file it names is copied, and the link,
    // the script's name for it, goes.
    const bool link = S_ISLNK(info.st_mode);
    if (link && ::stat(path.c_str(), &info) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a file";
        return false;
    }

    // Names are fresh per process; one left over from an earlier process is passed by.
    constexpr int kAttempts = 64;
    if (!link) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::string candidate = folder + "/" + TargetName(path, gSequence++);
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
                target = candidate;
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        // Another file system, a folder the script may read but not change, or a file system
        // without the no-replace rename: the file is copied.
    }

    Descriptor source(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW)));
    if (source.Get() < 0 || ::fstat(source.Get(), &info) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a file";
        return false;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = folder + "/" + TargetName(path, gSequence++);
        int copyError = 0;
        if (CopyInto(source.Get(), candidate, copyError)) {
            // The server has its own copy now. An original that cannot be removed stays: the
            // texture still goes out, and a later send hands the file over again.
            ::unlink(path.c_str());
            target = candidate;
            return true;
        }
        if (copyError != EEXIST) {
            error = "cannot be copied into " + folder + ": " + ErrnoText(copyError);
            return false;
        }
    }
    error = "no free name in " + folder;
    return false;
}
