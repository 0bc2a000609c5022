#pragma once

#include "core/Uncopyable.h"

#include <cstdint>
#include <string>

namespace Corvane {

// A lock that can be waited for with a time-out and, when named, shared by every process of this
// user that opens the same name. It is re-entrant for its owning thread, and a hold left behind by
// a thread or process that ended without releasing is reported as "abandoned": that Acquire
// answers false, and the lock is free again for the next one.
class MutexWaitable : private Uncopyable
{
public:
    // Null or empty name: a lock private to this process.
    explicit MutexWaitable(const wchar_t* name = nullptr);
    ~MutexWaitable();

    // True when obtained within the time-out (milliseconds, 0xFFFFFFFF without limit); false on
    // time-out, on an abandoned hold and when creation failed.
    bool Acquire(uint32_t timeoutMs);
    void Release();

    struct Block;

protected:
    void _Open(const wchar_t* name);
    void _CloseShared();

    Block* _handle;       // the lock; null when creation failed
    int _sharedFd;        // the shared-memory segment of a named lock, else -1
    std::string _shmName; // its name, for removing it when the last user closes
};

}
