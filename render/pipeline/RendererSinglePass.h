#pragma once

#include "render/pipeline/RendererBase.h"

namespace Corvane::Render {

// Renders one complete frame per call, for sub-renders: the viewport is set and the frame buffer
// cleared every time; there is no pass counter and no adaptive sampling.
class RendererSinglePass : public IRendererSinglePass, public RendererBase
{
public:
    bool UpdateEffect(int maxNumPasses, int samplesPerPass) override;
    RenderResult Render(double& renderMs, double& totalMs) override;
    void Abort() override;

private:
    int _samplesPerPass = 0;
};

}
