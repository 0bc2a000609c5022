#pragma once

// Where another thread of this process stands, read from /proc (Linux): a test waits for the
// thread to block or end instead of giving it a while.

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace Corvane::Testing {

// The calling thread's system identifier, as /proc/self/task names it.
inline long CurrentThreadId()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

// The thread's state letter (R runs or waits for a processor, S sleeps in the kernel: on a lock, a
// condition or a timed wait), or 0 once it has ended.
inline char ThreadState(long threadId)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(threadId) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text))
        return 0;
    // The thread's name, in parentheses, may hold anything; the state follows the last one.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return 0;
    const char state = text[close + 2];
    return state == 'Z' || state == 'X' ? 0 : state;
}

inline bool ThreadHasEnded(long threadId)
{
    return ThreadState(threadId) == 0;
}

// Asleep in the kernel (a thread that waits for a lock another holds ends up there) or ended.
inline bool ThreadSleepsOrHasEnded(long threadId)
{
    const char state = ThreadState(threadId);
    return state == 0 || state == 'S';
}

// The system identifiers of this process's threads that carry `name` (as /proc/self/task/N/comm
// gives it).
inline std::vector<long> ThreadsNamed(const std::string& name)
{
    std::vector<long> found;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return found;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string each;
        std::getline(comm, each);
        if (each == name)
            found.push_back(std::stol(entry->d_name));
    }
    closedir(dir);
    return found;
}

}
