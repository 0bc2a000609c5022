#pragma once

#include "beamkit/bk.h"

namespace Corvane {

class IBKPrimitive;

// Binds a primitive for one scope and binds the previously bound one again at its end.
class AutoBindBKPrimitive
{
public:
    explicit AutoBindBKPrimitive(IBKPrimitive* primitive);
    ~AutoBindBKPrimitive();
    AutoBindBKPrimitive(const AutoBindBKPrimitive&) = delete;
    AutoBindBKPrimitive& operator=(const AutoBindBKPrimitive&) = delete;

private:
    BKprimitive _saved;
};

}
