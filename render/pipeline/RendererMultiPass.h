#pragma once

#include "render/pipeline/RendererBase.h"

namespace Corvane::Render {

// Renders one progressive pass at a time for the render controller. The first pass of a frame
// (pass number = initial pass number) sets the viewport, clears the frame buffer and starts the
// adaptive sampler's sequence; every rendered pass is recorded in the frame buffer and the sampler.
class RendererMultiPass : public IRendererMultiPass, public RendererBase
{
public:
    bool UpdateEffect(int passNum, int initialPassNum, int maxNumPasses, int samplesPerPass) override;
    RenderResult RenderPass(int& passes, double& renderMs, double& totalMs) override;
    void AbortPass() override;

    int GetPassNum() const { return _passNum; }

private:
    int _initialPassNum = 0;
    int _maxNumPasses = 0;
    int _passNum = 0;
    int _samplesPerPass = 0;
};

}
