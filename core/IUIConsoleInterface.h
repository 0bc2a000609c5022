#pragma once

#include "core/InterfaceBase.h"
#include "core/WindowHandle.h"

#include <string>

namespace Corvane {

// Control interface (kind 0) of the console window. Placements: 0 centred over the parent,
// 1 left of it, 2 right of it, 3 below it, 4 above it.
class IUIConsoleInterface : public InterfaceBase
{
public:
    virtual bool Open(WindowHandle parent, int placement) = 0;
    virtual bool SetPlacement(int placement) = 0;
    virtual bool SetTitle(const std::string& title) = 0;
    virtual bool Close() = 0;
};

} // namespace Corvane
