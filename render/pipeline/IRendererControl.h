#pragma once

namespace Corvane::Render {

// What a renderer needs of the controller that drives it: the render lock, held around every pass.
class IRendererControl
{
public:
    virtual ~IRendererControl() = default;
    // Waits up to `milliseconds` for the render lock (0xFFFFFFFF: without limit, 0: only tries).
    virtual bool AcquireRenderLock(unsigned long milliseconds) = 0;
    virtual void ReleaseRenderLock() = 0;
};

}
