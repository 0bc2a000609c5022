/*
 * Builds the shared lock from a reader count and an exclusion flag that waiting threads sleep on.
 */
#include "core/ReadWriteLock.h"

namespace Corvane {

ReadWriteLock::ReadWriteLock() : _readerCount(0), _exclusionTaken(false) {}

ReadWriteLock::~ReadWriteLock() = default;

void ReadWriteLock::_TakeExclusion()
{
    std::unique_lock<std::mutex> hold(_exclusionLock);
    _exclusionFree.wait(hold, [this] { return !_exclusionTaken; });
    _exclusionTaken = true;
}

void ReadWriteLock::_GiveExclusion()
{
    {
        std::lock_guard<std::mutex> hold(_exclusionLock);
        _exclusionTaken = false;
    }
    _exclusionFree.notify_one();
}

void ReadWriteLock::AcquireRead()
{
    // The guard stays held while the first reader waits, so later readers queue behind it;
    // ReleaseWrite never needs the guard and can end that wait.
    _readerGuard.Acquire();
    if (_readerCount == 0)
        _TakeExclusion();
    ++_readerCount;
    _readerGuard.Release();
}

void ReadWriteLock::ReleaseRead()
{
    _readerGuard.Acquire();
    const int32_t before = _readerCount--;
    if (before == 1)
        _GiveExclusion();
    // Undoes an unmatched release, 0 to -1.
    if (_readerCount < 0)
        _readerCount = 0;
    _readerGuard.Release();
}

void ReadWriteLock::AcquireWrite()
{
    _TakeExclusion();
}

void ReadWriteLock::ReleaseWrite()
{
    _GiveExclusion();
}

}
