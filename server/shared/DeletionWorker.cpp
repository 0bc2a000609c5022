#include "server/shared/DeletionWorker.h"

#include <new>
#include <utility>

namespace Corvane {

DeletionWorker::DeletionWorker() : _worker([this] { RunQueued(); }) {}

DeletionWorker::~DeletionWorker()
{
    Finish();
}

void DeletionWorker::Delete(std::function<void()> deletion)
{
    if (!deletion)
        return;
    bool queued = false;
    {
        std::lock_guard<std::mutex> hold(_lock);
        try {
            _queued.push_back(std::move(deletion));
            queued = true;
        } catch (const std::bad_alloc&) {
            // Left as it was: the deletion is still due, here and now.
        }
    }
    if (queued)
        _worker.Request();
    else
        deletion();
}

void DeletionWorker::Finish()
{
    _worker.WaitIdle();
    // A worker that is ending runs nothing more: what is left runs here.
    RunQueued();
}

void DeletionWorker::RunQueued()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> hold(_lock);
        due.swap(_queued);
    }
    for (auto& deletion : due)
        deletion();
}

}
