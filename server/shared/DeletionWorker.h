#pragma once

#include "core/Uncopyable.h"
#include "server/shared/CoalescingWorker.h"

#include <functional>
#include <mutex>
#include <vector>

namespace Corvane {

// Runs the deletions handed to it on a thread of its own, in the order they were handed over, so
// that the handing thread does not pay for freeing what it let go of (the buffers of a tone map
// sized for a 4K picture took the window's thread milliseconds). The thread starts with the first
// deletion and ends with the worker.
class DeletionWorker : private Uncopyable
{
public:
    DeletionWorker();
    // Finishes every deletion handed over.
    ~DeletionWorker();

    // Never waits for a deletion under way. Without the memory to queue it the deletion runs here.
    void Delete(std::function<void()> deletion);
    // Returns once every deletion handed over so far has run. Not from a deletion itself.
    void Finish();

private:
    void RunQueued();

    std::mutex _lock;
    std::vector<std::function<void()>> _queued;
    // Last: it ends, waiting for a run under way, before what the runs use goes.
    CoalescingWorker _worker;
};

}
