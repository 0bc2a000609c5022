#pragma once

#include "core/InterfaceBase.h"

#include <string>

namespace Corvane {

// Control interface (kind 2) of the remote console: start the outside log viewer and connect to it.
class IEchodeskInterface : public InterfaceBase
{
public:
    virtual bool LaunchViewer() = 0;
    virtual bool ConnectLocal() = 0;
    // Slot kept for the interface's layout; answers false.
    virtual bool Reserved1() = 0;
    // Address in dotted decimal form.
    virtual bool Connect(const std::string& address) = 0;
    // Slot kept for the interface's layout; does nothing.
    virtual void Reserved2() = 0;
};

} // namespace Corvane
