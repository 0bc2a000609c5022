#pragma once

#include "render/pipeline/IImgOpWorkDispatch.h"

#include <atomic>
#include <functional>
#include <vector>

namespace Corvane::Render {

// Runs a function on every row of an image, the rows spread over a dispatcher's workers, or on
// the calling thread without a dispatcher. For row-wise work that needs no units of its own.
// The units take rows from one shared counter, so a worker that the system pauses holds back
// only the row it is on, not a fixed share of the image.
class RowRunner
{
public:
    RowRunner() { SetDispatcher(nullptr); }

    // The dispatcher stays the caller's.
    void SetDispatcher(IImgOpWorkDispatch* dispatch)
    {
        _dispatch = dispatch;
        _units.assign(dispatch ? static_cast<size_t>(dispatch->GetNumWorkers()) : 1, Unit());
        _pointers.clear();
        for (Unit& unit : _units)
            _pointers.push_back(&unit);
    }

    void Run(int rows, const std::function<void(int)>& function)
    {
        _next.store(0, std::memory_order_relaxed);
        for (Unit& unit : _units) {
            unit.rows = rows;
            unit.function = &function;
            unit.next = &_next;
        }
        const int count = static_cast<int>(_units.size());
        if (!_dispatch || !_dispatch->Dispatch(_pointers.data(), count)) {
            for (int i = 0; i < count; ++i)
                _units[static_cast<size_t>(i)].Run(i, count, nullptr);
        }
    }

private:
    struct Unit : IImgOpWorkUnit
    {
        void Run(int, int, IImgOpWorkDispatch*) override
        {
            for (int row = next->fetch_add(1, std::memory_order_relaxed); row < rows;
                 row = next->fetch_add(1, std::memory_order_relaxed))
                (*function)(row);
        }
        int rows = 0;
        const std::function<void(int)>* function = nullptr;
        std::atomic<int>* next = nullptr;
    };

    IImgOpWorkDispatch* _dispatch = nullptr;
    std::atomic<int> _next{0};
    std::vector<Unit> _units;
    std::vector<IImgOpWorkUnit*> _pointers;
};

}
