#pragma once

#include "core/IAssertHandler.h"
#include "core/WindowHandle.h"

namespace Corvane {

// A handler that shows its reports in a dialog and therefore needs a window to own it.
class IAssertHandler_Windows : public IAssertHandler
{
public:
    virtual void SetParentWindow(WindowHandle parent) = 0;
};

} // namespace Corvane
