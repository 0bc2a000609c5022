#include "render/pipeline/ImgOpWorkDispatch.h"

#include "core/Assert.h"
#include "platform/os/ThreadPriority.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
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

// The pool's workers wait on a counter of dispatches, each on its own, and claim bands from an
// atomic count: no lock changes hands between the dispatching thread and the workers. Waking
// them all through one lock (a condition and its mutex) made each worker take the mutex in turn,
// and on a virtual machine each turn is a wake-up of its own: the last worker started most of a
// millisecond after the dispatch, longer than a small picture's display refresh takes on one
// thread. The dispatching thread claims bands as the workers do, so a dispatch never waits for a
// worker to wake, only for the bands workers have claimed.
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
        jobUnits = units;
        jobCount = count;
        jobDispatch = dispatch;
        outstanding.store(count, std::memory_order_relaxed);
        // Publishes the job to whoever claims a band of it.
        pending.store(count, std::memory_order_release);
        dispatches.fetch_add(1, std::memory_order_release);
        dispatches.notify_all();
        if (alongside) {
            RunningUnit running;
            alongside->Run(count, count, dispatch);
        }
        RunBands();
        for (int left = outstanding.load(std::memory_order_acquire); left > 0; left = outstanding.load(std::memory_order_acquire))
            outstanding.wait(left, std::memory_order_acquire);
        jobUnits = nullptr;
        jobCount = 0;
        jobDispatch = nullptr;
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
        exitFlag.store(false);
        pending.store(0);
        outstanding.store(0);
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
        exitFlag.store(true);
        dispatches.fetch_add(1, std::memory_order_release);
        dispatches.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }

    // Band count - 1, count - 2, ... of the current job, one per successful claim; false once
    // none is left. The job's fields are read after the claim, which sees the dispatch that
    // published them.
    bool Claim(int& band)
    {
        int left = pending.load(std::memory_order_acquire);
        while (left > 0) {
            if (pending.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
                band = left - 1;
                return true;
            }
        }
        return false;
    }

    // Runs bands of the current job while any is left to claim.
    void RunBands()
    {
        for (int band; Claim(band);) {
            IImgOpWorkUnit* unit = jobUnits[band];
            const int count = jobCount;
            IImgOpWorkDispatch* dispatch = jobDispatch;
            {
                RunningUnit running;
                unit->Run(band, count, dispatch);
            }
            if (outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1)
                outstanding.notify_all();
        }
    }

    void WorkerLoop()
    {
        pthread_setname_np(pthread_self(), kWorkerThreadName);
        // Below the window's thread, which must not wait behind the bands of a 4K tone map.
        Corvane::Os::RunAsBackgroundWorker();
        for (;;) {
            // Read before looking for bands: a dispatch after this changes it, and the wait below
            // then returns at once.
            const std::uint32_t seen = dispatches.load(std::memory_order_acquire);
            if (exitFlag.load())
                return;
            RunBands();
            dispatches.wait(seen, std::memory_order_acquire);
        }
    }

    std::vector<std::thread> threads;
    // The current job: written by the dispatching thread (under the gate) before it publishes
    // `pending`, read by whoever claims one of its bands.
    IImgOpWorkUnit** jobUnits = nullptr;
    int jobCount = 0;
    IImgOpWorkDispatch* jobDispatch = nullptr;
    std::atomic<int> pending{0};     // bands not yet claimed
    std::atomic<int> outstanding{0}; // bands not yet finished
    std::atomic<std::uint32_t> dispatches{0};
    std::atomic<bool> exitFlag{false};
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
    ImgOpWorkPool* replaced = nullptr;
    {
        std::lock_guard<std::mutex> users(UsersLock());
        // The pool kept from the last users serves unless the switch was turned since it started.
        if (g_pool && g_users == 0 && g_pool->threaded != ThreadedFromEnvironment()) {
            replaced = g_pool;
            g_pool = nullptr;
        }
        if (!g_pool)
            g_pool = new ImgOpWorkPool();
        ++g_users;
        _pool = g_pool;
    }
    // Nobody uses it: its workers are asleep and end at once.
    delete replaced;
}

ImgOpWorkDispatch::ImgOpWorkDispatch(int width, int height) : ImgOpWorkDispatch()
{
    _width = width;
    _height = height;
    _workRect.Set(0, 0, width, height);
}

ImgOpWorkDispatch::~ImgOpWorkDispatch()
{
    // The pool stays when its last user goes: a render session started again makes its users anew
    // at once, and ending the workers here had that thread (the window's) wait for each of them to
    // exit, at a niceness that gets them little processor time on a busy machine.
    std::lock_guard<std::mutex> users(UsersLock());
    if (g_users > 0)
        --g_users;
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
