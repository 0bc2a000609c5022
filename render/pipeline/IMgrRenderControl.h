#pragma once

namespace Corvane::Render {

// What the display-mode and change managers ask of the render manager: its session's render lock
// and a restart of the passes. The render manager implements it; its session forwarders of the
// same names serve the lock and the restart.
class IMgrRenderControl
{
public:
    virtual ~IMgrRenderControl() = default;
    // Whether a render session is open, asked without the complaint a forwarder makes when none is.
    virtual bool HasRenderSession() const = 0;
    virtual bool AcquireRenderLock(unsigned long milliseconds) = 0;
    virtual void ReleaseRenderLock() = 0;
    virtual void RequireRestart(bool wakeIdle) = 0;
};

}
