#pragma once

namespace Corvane::Render {

// A tone map whose picture adapts over time (an automatic exposure that follows the light). Each
// mapping moves the adaptation on by the time of the last InitPass: right where every pass is
// mapped, as a window shows them. Where pictures are mapped only now and then (the saves of a
// server without a window), a picture would then depend on how many were mapped before it, not on
// the passes rendered; such a caller asks for the next mapping to move the adaptation on by every
// pass given to InitPass since the last mapping instead. InitPass itself is left to the render
// loop: other tone maps take each of its calls for a new pass.
class IToneMapAdaptation
{
public:
    virtual ~IToneMapAdaptation() = default;
    // Called as InitPass is: from one thread at a time.
    virtual void AdaptOverPassesAtNextMap() = 0;
};

}
