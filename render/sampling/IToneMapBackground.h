#pragma once

namespace Corvane::Render {

// A tone map with work that spans passes on threads of its own (a filter run beside the passes).
// The render session tells it when a new frame begins, so that work for the frame given up stops
// at once instead of taking the machine from the new frame's first pass; the tone map would
// otherwise notice only at the new frame's first InitPass.
class IToneMapBackground
{
public:
    virtual ~IToneMapBackground() = default;
    // The frame the work was for is given up. Never waits: the render thread calls it under the
    // render controller's state lock.
    virtual void AbandonBackgroundWork() = 0;
};

}
