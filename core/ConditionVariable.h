#pragma once

#include "core/Uncopyable.h"

#include <cstdint>
#include <pthread.h>

namespace Corvane {

class Mutex;

// Condition variable bound to a Mutex. Sleep must be called with the bound Mutex held exactly once
// by the calling thread; Wake and WakeAll may be called with or without it.
class ConditionVariable : private Uncopyable
{
public:
    ConditionVariable();
    ~ConditionVariable();

    void SetLock(Mutex* lock);

    // Releases the bound Mutex, waits for a wake-up or the time-out (milliseconds, 0xFFFFFFFF
    // without limit) and holds the Mutex again before returning. Without a bound Mutex it returns
    // at once.
    void Sleep(uint32_t timeoutMs);
    void Wake();
    void WakeAll();

protected:
    Mutex* _lock;
    pthread_cond_t _condition;
};

}
