/*
 * Sets up and drives a recursive pthread lock.
 */
#include "core/Mutex.h"

namespace Corvane {

Mutex::Mutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&_lock, &attr);
    // The mutex has taken its settings by now, so the attribute object can go without affecting
    // it.
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&_lock);
}

void Mutex::Acquire()
{
    pthread_mutex_lock(&_lock);
}

bool Mutex::TryAcquire()
{
    return pthread_mutex_trylock(&_lock) == 0;
}

void Mutex::Release()
{
    pthread_mutex_unlock(&_lock);
}

}
