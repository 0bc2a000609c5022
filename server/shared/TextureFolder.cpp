/*
 * Chooses and prepares the texture folder and decides which paths count as files inside it.
 * Prepare makes the folder private to the user, and the other checks compare fully resolved paths,
 * so links and ".." are judged by where they lead. Resolve and IsResolved need the file to exist,
 * while IsSpent covers the time after it was deleted. No state is kept, so each call looks at the
 * file system anew.
 */
#include "server/shared/TextureFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace TextureFolder {

namespace {

// realpath follows every link and fails when a part of the path does not exist; out is then left
// unchanged.
bool RealPath(const std::string& path, std::string& out)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return false;
    out = buffer;
    return true;
}

}

// Depends on the environment and the user id, so two processes find the same folder only when
// these agree. The temporary folder is shared between users, hence the id in that name.
std::string DefaultPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/prismhost-textures";
    const char* temp = std::getenv("TMPDIR");
    const std::string base = temp && temp[0] == '/' ? temp : "/tmp";
    return base + "/prismhost-textures-" + std::to_string(::getuid());
}

bool Prepare(const std::string& folder, std::string& error)
{
    if (folder.empty() || folder[0] != '/') {
        error = "the texture folder '" + folder + "' is not an absolute path";
        return false;
    }
    // Creates the last part only, so the parent must exist. An existing entry is no error yet; the
    // checks below judge it.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "the texture folder " + folder + " cannot be created: " + std::strerror(errno);
        return false;
    }
    struct stat info{};
    // lstat describes a link itself, where stat would describe the folder behind it.
    if (::lstat(folder.c_str(), &info) != 0) {
        error = "the texture folder " + folder + " cannot be read: " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
        error = "the texture folder " + folder + " is not a folder of its own (a link or a file)";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        error = "the texture folder " + folder + " belongs to another user";
        return false;
    }
    // Ours but opened to others by someone: close it again rather than give up the textures.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        error = "the texture folder " + folder + " is open to other users and cannot be closed";
        return false;
    }
    return true;
}

bool Resolve(const std::string& folder, const std::string& path, std::string& resolved)
{
    if (folder.empty() || path.empty())
        return false;
    std::string root;
    if (!RealPath(folder, root))
        return false;
    const std::string candidate = path[0] == '/' ? path : folder + "/" + path;
    std::string target;
    if (!RealPath(candidate, target))
        return false;
    // The character after the root must be a slash, or a sibling would pass: with root "/a/tx",
    // the target "/a/txt/f" has the same first 5 characters but a "t" at position 5. The size test
    // demands a name after that slash.
    if (target.size() <= root.size() + 1 || target.compare(0, root.size(), root) != 0 || target[root.size()] != '/')
        return false;
    struct stat info{};
    // Folders, pipes and devices inside the folder are refused.
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    resolved = target;
    return true;
}

bool IsResolved(const std::string& folder, const std::string& path)
{
    std::string resolved;
    return !path.empty() && path[0] == '/' && Resolve(folder, path, resolved) && resolved == path;
}

// realpath cannot resolve a file that is gone, so the part before the last slash is compared as
// text with the resolved folder. With root "/a/tx", "/a/tx/b.png" can be spent but "/a/tx/c/b.png"
// cannot.
bool IsSpent(const std::string& folder, const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (folder.empty() || path.empty() || path[0] != '/' || slash == std::string::npos)
        return false;
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    std::string root;
    if (!RealPath(folder, root) || path.compare(0, slash, root) != 0 || slash != root.size())
        return false;
    struct stat info{};
    // Only ENOENT proves that the entry is missing; any other error gives false. A dangling link
    // is still an entry and gives false too.
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}
