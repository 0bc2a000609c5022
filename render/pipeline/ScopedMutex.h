/*
 * Takes a core Mutex in the constructor and releases it in the destructor; the mutex must be
 * non-null and outlive the guard.
 */
#pragma once

#include "core/Mutex.h"

namespace Corvane::Render {

// Holds a Mutex for one scope.
class ScopedMutex
{
public:
    explicit ScopedMutex(Mutex* lock) : _lock(lock) { _lock->Acquire(); }
    explicit ScopedMutex(Mutex& lock) : ScopedMutex(&lock) {}
    ~ScopedMutex() { _lock->Release(); }
    ScopedMutex(const ScopedMutex&) = delete;
    ScopedMutex& operator=(const ScopedMutex&) = delete;

private:
    Mutex* _lock;
};

}
