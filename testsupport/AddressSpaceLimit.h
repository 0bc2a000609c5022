#pragma once

// Holds the process's address space to what it has mapped now plus a margin, until released or
// gone: an allocation past the margin then fails as it would on a machine without the memory.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace Corvane::Testing {

class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(rlim_t marginBytes)
    {
        getrlimit(RLIMIT_AS, &_before);
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        const bool read = statm && std::fscanf(statm, "%ld", &pages) == 1;
        if (statm)
            std::fclose(statm);
        rlimit tight = _before;
        tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + marginBytes;
        _held = read && setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~AddressSpaceLimit() { Release(); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    // Whether the limit was set (it stays true after the release).
    bool Held() const { return _held; }

    void Release()
    {
        if (_held && !_released)
            setrlimit(RLIMIT_AS, &_before);
        _released = true;
    }

private:
    rlimit _before{};
    bool _held = false;
    bool _released = false;
};

}
