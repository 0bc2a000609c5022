#pragma once

namespace Corvane {

// A pixel reconstruction filter; the frame buffer samples it into a table and never owns it.
class IBKFrameBufferFilter
{
public:
    virtual float GetRadius() = 0;
    // The weight at offset (x, y) from the pixel centre.
    virtual float EvalKernel(float x, float y) = 0;

protected:
    virtual ~IBKFrameBufferFilter() = default;
};

}
