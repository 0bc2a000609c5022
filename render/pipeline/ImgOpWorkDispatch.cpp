#include "render/pipeline/ImgOpWorkDispatch.h"

#include "core/Assert.h"
#include "core/ConditionVariable.h"
#include "core/Mutex.h"
#include "core/WaitDeadline.h"
#include "render/pipeline/ScopedMutex.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace Corvane::Render {

namespace {

// Linux thread names hold 15 characters.
constexpr const char* kWorkerThreadName = "Corvane:ImgOp";

// The pool lock and its two conditions live as long as the process: workers of a pool that is
// still in use at exit sleep on them, and destroying a condition with sleepers blocks for ever.
struct PoolSync
{
    PoolSync()
    {
        workAvailable.SetLock(&lock);
        workDone.SetLock(&lock);
    }
    Mutex lock;
    ConditionVariable workAvailable;
    ConditionVariable workDone;
};

PoolSync& Sync()
{
    static PoolSync& sync = *new PoolSync();
    return sync;
}

// Users come and go under this lock, so the count and the pool change together.
std::mutex& UsersLock()
{
    static std::mutex lock;
    return lock;
}

ImgOpWorkPool* g_pool = nullptr;
int g_users = 0;

// Set while a unit runs on this thread: a dispatch from there would wait for the gate or the
// workers its own dispatch holds.
thread_local int t_runningUnits = 0;

class RunningUnit
{
public:
    RunningUnit() { ++t_runningUnits; }
    ~RunningUnit() { --t_runningUnits; }
};

int RoundUp(int value, int step)
{
    const long long rounded = (static_cast<long long>(value) + step - 1) / step * step;
    return static_cast<int>(std::min<long long>(rounded, INT_MAX));
}

} // namespace

class ImgOpWorkPool
{
public:
    ImgOpWorkPool() { Start(); }
    ~ImgOpWorkPool() { Stop(); }

    bool Run(IImgOpWorkUnit** units, int count, IImgOpWorkDispatch* dispatch, IImgOpWorkUnit* alongside)
    {
        if (!threaded || count <= 1) {
            for (int b = 0; b < count; ++b) {
                RunningUnit running;
                units[b]->Run(b, count, dispatch);
            }
            if (alongside) {
                RunningUnit running;
                alongside->Run(count, count, dispatch);
            }
            return true;
        }
        if (count > workerCount)
            return false;

        std::lock_guard<std::mutex> turn(gate);
        PoolSync& sync = Sync();
        sync.lock.Acquire();
        jobUnits = units;
        jobCount = count;
        jobDispatch = dispatch;
        pending = outstanding = count;
        sync.workAvailable.WakeAll();
        if (alongside) {
            sync.lock.Release();
            {
                RunningUnit running;
                alongside->Run(count, count, dispatch);
            }
            sync.lock.Acquire();
        }
        while (outstanding > 0)
            sync.workDone.Sleep(kWaitWithoutLimit);
        jobUnits = nullptr;
        jobCount = 0;
        jobDispatch = nullptr;
        sync.lock.Release();
        return true;
    }

    bool threaded = false;
    int workerCount = 1;
    int logicalCount = 1;
    int packageCount = 1;

private:
    void Start()
    {
        if (!ImgOpWorkDispatch::ThreadedFromEnvironment())
            return;
        ProcessorInfo info{};
        // Without the processor counts the pool runs everything inline, like a pool switched off:
        // users still make one unit per reported worker, and that is 1.
        if (!GetProcessorInfo(info))
            return;
        exitFlag = false;
        pending = outstanding = 0;
        const int workers = ImgOpWorkDispatch::WorkerCountFor(info);
        try {
            threads.reserve(workers);
            for (int i = 0; i < workers; ++i)
                threads.emplace_back([this] { WorkerLoop(); });
        } catch (const std::exception&) {
            StopThreads();
            return;
        }
        threaded = true;
        workerCount = workers;
        logicalCount = info.coreCount + info.hyperThreadedCoreCount;
        packageCount = info.packageCount;
    }

    void Stop() { StopThreads(); }

    void StopThreads()
    {
        if (threads.empty())
            return;
        PoolSync& sync = Sync();
        {
            ScopedMutex hold(sync.lock);
            pending = outstanding = static_cast<int>(threads.size());
            exitFlag = true;
        }
        sync.workAvailable.WakeAll();
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }

    void WorkerLoop()
    {
        pthread_setname_np(pthread_self(), kWorkerThreadName);
        PoolSync& sync = Sync();
        for (;;) {
            sync.lock.Acquire();
            while (pending < 1)
                sync.workAvailable.Sleep(kWaitWithoutLimit);
            if (exitFlag) {
                sync.lock.Release();
                return;
            }
            const int band = --pending;
            IImgOpWorkUnit* unit = jobUnits[band];
            const int count = jobCount;
            IImgOpWorkDispatch* dispatch = jobDispatch;
            sync.lock.Release();

            {
                RunningUnit running;
                unit->Run(band, count, dispatch);
            }

            sync.lock.Acquire();
            const bool last = --outstanding == 0;
            sync.lock.Release();
            if (last)
                sync.workDone.Wake();
        }
    }

    std::vector<std::thread> threads;
    IImgOpWorkUnit** jobUnits = nullptr;
    int jobCount = 0;
    IImgOpWorkDispatch* jobDispatch = nullptr;
    int pending = 0;
    int outstanding = 0;
    bool exitFlag = false;
    std::mutex gate;
};

int GetPassStride(int pass)
{
    if (pass >= 0)
        return 1;
    // The shift is taken modulo 32 like the renderer's; 2^31 does not fit, so it stops at 2^30.
    const int shift = static_cast<int>((0u - static_cast<unsigned>(pass)) & 31u);
    return 1 << std::min(shift, 30);
}

ImgOpWorkDispatch::ImgOpWorkDispatch()
{
    _workRect.Set(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    std::lock_guard<std::mutex> users(UsersLock());
    if (!g_pool)
        g_pool = new ImgOpWorkPool();
    ++g_users;
    _pool = g_pool;
}

ImgOpWorkDispatch::ImgOpWorkDispatch(int width, int height) : ImgOpWorkDispatch()
{
    _width = width;
    _height = height;
    _workRect.Set(0, 0, width, height);
}

ImgOpWorkDispatch::~ImgOpWorkDispatch()
{
    std::lock_guard<std::mutex> users(UsersLock());
    if (g_users > 0)
        --g_users;
    if (g_users == 0) {
        delete g_pool;
        g_pool = nullptr;
    }
}

bool ImgOpWorkDispatch::Dispatch(IImgOpWorkUnit** units, int count)
{
    return DispatchAlongside(units, count, nullptr);
}

bool ImgOpWorkDispatch::DispatchAlongside(IImgOpWorkUnit** units, int count, IImgOpWorkUnit* alongside)
{
    if (t_runningUnits > 0) {
        CORVANE_ASSERT_FAIL("nested dispatch from inside a work unit refused");
        return false;
    }
    _bandCount = count;
    const bool result = _pool->Run(units, count, this, alongside);
    _bandCount = 0;
    return result;
}

int ImgOpWorkDispatch::GetNumWorkers() { return _pool->workerCount; }

int ImgOpWorkDispatch::GetNumProcessorPackages() { return _pool->packageCount; }

void ImgOpWorkDispatch::GetBand(int index, int& stride, int& firstRow, int& endRow)
{
    GetBandRows(_height, _bandCount, _pass, index, stride, firstRow, endRow);
}

void GetBandRows(int height, int bandCount, int pass, int index, int& stride, int& firstRow, int& endRow)
{
    const int h = height;
    const int n = bandCount;
    stride = GetPassStride(pass);
    const int rows = n > 0 ? static_cast<int>(std::ceil(static_cast<float>(h) / static_cast<float>(n))) : h;
    const int start_y = RoundUp(static_cast<int>(std::min<long long>(static_cast<long long>(index) * rows, h)), stride);
    const int end_y = RoundUp(static_cast<int>(std::min<long long>(static_cast<long long>(index + 1) * rows, h)), stride);
    if (start_y >= h)
        CORVANE_ASSERT(start_y==end_y, "start iterator pointing outside of the image but not end of it.");
    CORVANE_ASSERT((start_y%stride)==0, "start iterator is not aligned");
    CORVANE_ASSERT((end_y%stride)==0, "end iterator is not aligned");
    CORVANE_ASSERT(start_y<=end_y, "start iterator points past end");
    firstRow = start_y;
    endRow = end_y;
}

int ImgOpWorkDispatch::WorkerCountFor(const ProcessorInfo& info)
{
    const int logical = info.coreCount + info.hyperThreadedCoreCount;
    return logical > 1 ? logical - 1 : 1;
}

bool ImgOpWorkDispatch::ThreadedFromEnvironment()
{
    const char* value = std::getenv("CORVANE_THREADED_DISPLAY");
    return !(value && std::atoi(value) == 0);
}

bool ImgOpWorkDispatch::PoolHasThreads()
{
    std::lock_guard<std::mutex> users(UsersLock());
    return g_pool && g_pool->threaded;
}

IImgOpWorkDispatch* CreateImgOpWorkDispatch(int width, int height)
{
    return new (std::nothrow) ImgOpWorkDispatch(width, height);
}

}
