#pragma once

#include "core/Uncopyable.h"

#include <pthread.h>

namespace Corvane {

// In-process lock that its owning thread may enter again; every Acquire needs a matching Release
// from the same thread.
class Mutex : private Uncopyable
{
public:
    Mutex();
    ~Mutex();

    void Acquire();
    // Takes the lock only when no other thread holds it; true when taken (Release it then).
    bool TryAcquire();
    void Release();

    // The underlying system lock, for primitives that wait on it (ConditionVariable).
    pthread_mutex_t* GetLockPtr() { return &_lock; }

protected:
    pthread_mutex_t _lock;
};

}
