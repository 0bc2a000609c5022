/*
 * Wraps a pthread condition variable that waits on the Mutex bound by SetLock and turns time-outs
 * into absolute monotonic deadlines.
 */
#include "core/ConditionVariable.h"

#include "core/Mutex.h"
#include "core/WaitDeadline.h"

namespace Corvane {

ConditionVariable::ConditionVariable() : _lock(nullptr)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Time-outs are intervals: measure them on the clock that wall-clock changes do not move.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&_condition, &attr);
    pthread_condattr_destroy(&attr);
}

ConditionVariable::~ConditionVariable()
{
    pthread_cond_destroy(&_condition);
}

void ConditionVariable::SetLock(Mutex* lock)
{
    _lock = lock;
}

void ConditionVariable::Sleep(uint32_t timeoutMs)
{
    if (!_lock)
        return;
    if (timeoutMs == kWaitWithoutLimit) {
        pthread_cond_wait(&_condition, _lock->GetLockPtr());
        return;
    }
    const timespec deadline = MonotonicDeadline(timeoutMs);
    // The result is dropped, so the caller cannot tell a time-out from a wake-up, and either kind
    // of wait can also end spuriously: test the awaited condition again after each Sleep.
    pthread_cond_timedwait(&_condition, _lock->GetLockPtr(), &deadline);
}

void ConditionVariable::Wake()
{
    pthread_cond_signal(&_condition);
}

void ConditionVariable::WakeAll()
{
    pthread_cond_broadcast(&_condition);
}

}
