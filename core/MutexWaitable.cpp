#include "core/MutexWaitable.h"

#include "core/SharedObjectName.h"
#include "core/WaitDeadline.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvane {

// A robust mutex: when its owner dies holding it, the next locker gets EOWNERDEAD instead of
// waiting forever, which is how an abandoned hold is recognised across processes.
// The owner's thread id and its hold count are kept beside the mutex (and so shared with the other
// processes) so that Release and the destructor act only on holds that are really the caller's.
struct MutexWaitable::Block
{
    uint32_t magic;
    pthread_mutex_t mutex;
    pid_t owner; // written only by the holder; 0 when free
    uint32_t depth;
};

namespace {

pid_t CurrentThreadId()
{
    static thread_local const pid_t id = gettid();
    return id;
}

pid_t Owner(const MutexWaitable::Block* block)
{
    return __atomic_load_n(&block->owner, __ATOMIC_RELAXED);
}

constexpr uint32_t kBlockMagic = 0x4D545857; // set once the mutex in a segment is initialised

// Byte ranges of the segment file locked with open-file-description locks. The kernel drops them
// when a process dies, so they count live users without trusting anyone to clean up:
// kGuardByte, held exclusively, serialises opening and the last close; kUsersByte is held shared
// by every open MutexWaitable, and whoever can take it exclusively is the last user.
constexpr off_t kGuardByte = 0;
constexpr off_t kUsersByte = 1;

bool LockByte(int fd, off_t byte, short type, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool InitMutex(pthread_mutex_t* mutex, bool shared)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0
              && pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0
              && pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0
              && pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

}

MutexWaitable::MutexWaitable(const wchar_t* name) : _handle(nullptr), _sharedFd(-1)
{
    if (!name || !*name) {
        auto* block = new Block {};
        if (InitMutex(&block->mutex, false))
            _handle = block;
        else
            delete block;
        return;
    }
    _Open(name);
}

void MutexWaitable::_Open(const wchar_t* name)
{
    if (!SharedObjectName("mutex", name, _shmName))
        return;

    for (;;) {
        int fd = shm_open(_shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        if (!LockByte(fd, kGuardByte, F_WRLCK, true)) {
            close(fd);
            return;
        }
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            close(fd);
            return;
        }
        // The last user removed the segment between our open and our guard: open the new one.
        if (info.st_nlink == 0) {
            close(fd);
            continue;
        }
        if (info.st_size < static_cast<off_t>(sizeof(Block)) && ftruncate(fd, sizeof(Block)) != 0) {
            close(fd);
            return;
        }
        void* memory = mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return;
        }
        auto* block = static_cast<Block*>(memory);
        // Initialisation happens only under the guard, so a block without the magic was never
        // finished (its creator died half-way) and nobody can be using it.
        bool ok = block->magic == kBlockMagic;
        if (!ok && InitMutex(&block->mutex, true)) {
            block->owner = 0;
            block->depth = 0;
            __atomic_store_n(&block->magic, kBlockMagic, __ATOMIC_RELEASE);
            ok = true;
        }
        ok = ok && LockByte(fd, kUsersByte, F_RDLCK, true);
        struct flock unlock {};
        unlock.l_type = F_UNLCK;
        unlock.l_whence = SEEK_SET;
        unlock.l_start = kGuardByte;
        unlock.l_len = 1;
        fcntl(fd, F_OFD_SETLK, &unlock);
        if (!ok) {
            munmap(memory, sizeof(Block));
            close(fd);
            return;
        }
        _handle = block;
        _sharedFd = fd;
        return;
    }
}

void MutexWaitable::_CloseShared()
{
    // Guard held, no one can open or leave meanwhile; if no other description holds the users
    // byte we are the last and the name goes, as a named system object vanishes with its last
    // handle.
    if (LockByte(_sharedFd, kGuardByte, F_WRLCK, true)) {
        if (LockByte(_sharedFd, kUsersByte, F_WRLCK, false))
            shm_unlink(_shmName.c_str());
    }
    munmap(_handle, sizeof(Block));
    close(_sharedFd); // drops every lock of this description
}

MutexWaitable::~MutexWaitable()
{
    if (!_handle)
        return;
    // A robust mutex stays on its owner's robust list until unlocked; unmapping it while held
    // would leave the thread's list pointing at freed memory. Let go of our own holds first.
    while (Owner(_handle) == CurrentThreadId())
        Release();
    if (_sharedFd >= 0) {
        _CloseShared();
    } else {
        pthread_mutex_destroy(&_handle->mutex);
        delete _handle;
    }
}

bool MutexWaitable::Acquire(uint32_t timeoutMs)
{
    if (!_handle)
        return false;
    int result;
    if (timeoutMs == 0) {
        result = pthread_mutex_trylock(&_handle->mutex);
    } else if (timeoutMs == kWaitWithoutLimit) {
        result = pthread_mutex_lock(&_handle->mutex);
    } else {
        const timespec deadline = MonotonicDeadline(timeoutMs);
        result = pthread_mutex_clocklock(&_handle->mutex, CLOCK_MONOTONIC, &deadline);
    }
    if (result == 0) {
        if (Owner(_handle) == CurrentThreadId()) {
            ++_handle->depth;
        } else {
            __atomic_store_n(&_handle->owner, CurrentThreadId(), __ATOMIC_RELAXED);
            _handle->depth = 1;
        }
        return true;
    }
    if (result == EOWNERDEAD) {
        // We now hold a lock whose previous owner died. Report the abandonment as a failure, but
        // make the lock usable and free again: a caller told "not obtained" never releases it.
        pthread_mutex_consistent(&_handle->mutex);
        __atomic_store_n(&_handle->owner, 0, __ATOMIC_RELAXED);
        _handle->depth = 0;
        pthread_mutex_unlock(&_handle->mutex);
    }
    return false;
}

void MutexWaitable::Release()
{
    // Releasing a hold we do not have does nothing, as the system mutex refuses it.
    if (!_handle || Owner(_handle) != CurrentThreadId())
        return;
    if (--_handle->depth == 0)
        __atomic_store_n(&_handle->owner, 0, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&_handle->mutex);
}

}
