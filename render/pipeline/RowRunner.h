#pragma once

#include "render/pipeline/IImgOpWorkDispatch.h"

#include <functional>
#include <vector>

namespace Corvane::Render {

// Runs a function on every row of an image, the rows spread over a dispatcher's workers
// (row index, index + count, ...), or on the calling thread without a dispatcher. For row-wise
// work that needs no units of its own.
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
        for (Unit& unit : _units) {
            unit.rows = rows;
            unit.function = &function;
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
        void Run(int index, int count, IImgOpWorkDispatch*) override
        {
            for (int row = index; row < rows; row += count)
                (*function)(row);
        }
        int rows = 0;
        const std::function<void(int)>* function = nullptr;
    };

    IImgOpWorkDispatch* _dispatch = nullptr;
    std::vector<Unit> _units;
    std::vector<IImgOpWorkUnit*> _pointers;
};

}
