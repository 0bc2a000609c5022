#include "extension/ProcessControl.h"

#include "platform/os/UserSettings.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace ProcessControl {

namespace {

// The children this extension started and has not reaped yet, in start order. Each has its own
// thread that waits for it and reaps it, so none is left a zombie whatever the scripts do. The
// reapers are detached and may still wait when the process exits, so the registry is never
// destroyed.
struct ChildRegistry
{
    std::mutex lock;
    std::list<pid_t> children;
};

ChildRegistry& Children()
{
    static ChildRegistry* const registry = new ChildRegistry;
    return *registry;
}

void Reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildRegistry& registry = Children();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.children.remove(pid);
}

bool IsWildcardFree(const std::string& text)
{
    return text.find_first_of("*?") == std::string::npos;
}

// "*" any run of characters, "?" any one; nothing else is special.
bool WildcardMatch(const char* pattern, const char* name)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '?' || (*pattern != '*' && *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Real and effective user of a process, from its status file.
bool ReadProcessUsers(pid_t pid, uid_t& real, uid_t& effective)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long r = 0;
            unsigned long e = 0;
            if (!(fields >> r >> e))
                return false;
            real = uid_t(r);
            effective = uid_t(e);
            return true;
        }
    }
    return false;
}

std::string ExecutableName(pid_t pid)
{
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    std::string path(target, size_t(length));
    // The system marks a program whose file was deleted by adding " (deleted)" to the link's
    // text. The mark goes only when the file behind the link really has no links left; otherwise
    // the words are part of the file's own name.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        struct stat file;
        if (::stat(link.c_str(), &file) == 0 && file.st_nlink == 0)
            path.resize(path.size() - deleted.size());
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A handle that pins the process `pid` when it is this user's and runs the executable `name`; -1
// otherwise. The handle is taken before the checks and the process is asked to be alive after
// them, so the checks describe the process the handle holds even if the id was reused.
int OpenMatchingProcess(pid_t pid, const std::string& name)
{
    if (pid <= 0 || pid == ::getpid())
        return -1;
    const int handle = int(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return -1;
    uid_t real = 0;
    uid_t effective = 0;
    const bool matches = ReadProcessUsers(pid, real, effective) && real == ::getuid() &&
                         effective == ::geteuid() && ExecutableName(pid) == name &&
                         ::syscall(SYS_pidfd_send_signal, handle, 0, nullptr, 0) == 0;
    if (!matches) {
        ::close(handle);
        return -1;
    }
    return handle;
}

std::vector<pid_t> CandidateProcesses()
{
    std::vector<pid_t> pids;
    {
        ChildRegistry& registry = Children();
        std::lock_guard<std::mutex> guard(registry.lock);
        pids.assign(registry.children.begin(), registry.children.end());
    }
    std::vector<pid_t> others;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && pid > 0)
                others.push_back(pid_t(pid));
        }
        ::closedir(proc);
    }
    std::sort(others.begin(), others.end());
    pids.insert(pids.end(), others.begin(), others.end());
    return pids;
}

// The first matching process and a handle to it (to be closed by the caller), or {0, -1}.
std::pair<pid_t, int> FindProcess(const std::string& name)
{
    // Text that is not UTF-8 names nothing, as the empty text does.
    if (name.empty() || name.find('/') != std::string::npos || Utf16Length(name) < 0)
        return {0, -1};
    for (pid_t pid : CandidateProcesses()) {
        const int handle = OpenMatchingProcess(pid, name);
        if (handle >= 0)
            return {pid, handle};
    }
    return {0, -1};
}

}

long Utf16Length(const std::string& text)
{
    long units = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = b[i];
        size_t extra;
        uint32_t point;
        if (c < 0x80) {
            extra = 0;
            point = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            point = c & 0x07;
        } else {
            return -1;
        }
        if (i + extra >= n && extra > 0)
            return -1;
        for (size_t k = 1; k <= extra; ++k) {
            if ((b[i + k] & 0xC0) != 0x80)
                return -1;
            point = point << 6 | (b[i + k] & 0x3F);
        }
        static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return -1;
        units += point >= 0x10000 ? 2 : 1;
        i += extra + 1;
    }
    return units;
}

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
            word += '"';
            inWord = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

bool StartProcess(const std::string& pathText, const std::string& lineText)
{
    const std::string path = Utf16Length(pathText) < 0 ? std::string() : pathText;
    const long lineUnits = Utf16Length(lineText);
    const std::string line = lineUnits < 0 ? std::string() : lineText;
    if (lineUnits > long(kMaxCommandLineUnits) || path.empty())
        return false;

    std::vector<std::string> words = SplitCommandLine(line);
    if (words.empty())
        words.push_back(path);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return false;
    }
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    bool ready = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                 posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                 posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t pid = 0;
    // The registry lock is held across the spawn so that the reaper, which takes it, cannot find
    // the child missing from the list.
    ChildRegistry& registry = Children();
    std::unique_lock<std::mutex> guard(registry.lock);
    if (ready)
        ready = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (!ready)
        return false;
    registry.children.push_back(pid);
    guard.unlock();
    try {
        std::thread(Reap, pid).detach();
    } catch (...) {
        // Without a thread of its own the child is reaped at once, waiting for it here.
        Reap(pid);
    }
    return true;
}

int FindProcessIdByName(const std::string& name)
{
    const auto [pid, handle] = FindProcess(name);
    if (handle >= 0)
        ::close(handle);
    return int(pid);
}

bool IsProcessRunning(const std::string& name)
{
    return FindProcessIdByName(name) != 0;
}

bool TerminateProcess(const std::string& name)
{
    const auto [pid, handle] = FindProcess(name);
    if (handle < 0)
        return false;
    const bool sent = ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0;
    ::close(handle);
    return sent;
}

std::string InstallPath()
{
    const auto value =
        Corvane::Os::ReadSettingsValue(Corvane::Os::SettingsScope::System, "Velmora", "Glintview for Hexloft/1.2.24", "Path");
    if (!value)
        return kUnknownInstallPath;
    // What cannot travel to the scripts as UTF-8 comes back empty.
    return Utf16Length(*value) < 0 ? std::string() : *value;
}

bool IsFile(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos || Utf16Length(path) < 0)
        return false;
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (IsWildcardFree(last)) {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0 || ::lstat(path.c_str(), &info) == 0;
    }
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!IsWildcardFree(folder))
        return false;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(directory)) {
        if (WildcardMatch(last.c_str(), entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

}
