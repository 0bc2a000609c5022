#pragma once

#include "beamkit/bk.h"

namespace Corvane {

class IBKBuffer;

// Binds a buffer to a runtime target (a target constant, not a bind point) for one scope and
// binds the previous buffer again at its end.
class AutoBindBKBuffer
{
public:
    AutoBindBKBuffer(IBKBuffer* buffer, int target);
    ~AutoBindBKBuffer();
    AutoBindBKBuffer(const AutoBindBKBuffer&) = delete;
    AutoBindBKBuffer& operator=(const AutoBindBKBuffer&) = delete;

private:
    BKbuffer _saved;
    int _target;
};

}
