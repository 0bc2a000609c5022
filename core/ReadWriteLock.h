#pragma once

#include "core/Mutex.h"
#include "core/Uncopyable.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Corvane {

// Many readers together or one writer alone. Readers that arrive while others read get in at
// once, so a writer waits until the last reader has left.
//
// The writer exclusion is taken by the first reader in and given back by the last reader out,
// which may be a different thread; it is therefore a binary semaphore, not a thread-owned lock.
// For the same reason ReleaseWrite may come from another thread than AcquireWrite.
// A writer must not take the lock again, as writer or as reader: it would wait for itself.
class ReadWriteLock : private Uncopyable
{
public:
    ReadWriteLock();
    ~ReadWriteLock();

    void AcquireRead();
    // An unmatched ReleaseRead leaves the lock as it is.
    void ReleaseRead();
    void AcquireWrite();
    // Giving back a writer exclusion that is not taken does nothing.
    void ReleaseWrite();

protected:
    void _TakeExclusion();
    void _GiveExclusion();

    int32_t _readerCount;
    Mutex _readerGuard;
    std::mutex _exclusionLock;
    std::condition_variable _exclusionFree;
    bool _exclusionTaken;
};

}
