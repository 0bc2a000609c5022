/*
 * Renders a whole frame in one call for sub-renders. UpdateEffect sends the sample count and frame
 * parameters to the shader, and Render follows.
 */
#include "render/pipeline/RendererSinglePass.h"

#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Result.h"
#include "effects/shaders/IShader.h"
#include "render/sampling/IMgrIntegrators.h"

namespace Corvane::Render {

bool RendererSinglePass::UpdateEffect(int maxNumPasses, int samplesPerPass)
{
    _samplesPerPass = samplesPerPass;
    if (!_BaseUpdate())
        return false;
    _integrators->Update(0, maxNumPasses, samplesPerPass);
    Result result;
    return _SetFrameParams(_shader->SetParameter(&result, "m_iSamplesPerPass", samplesPerPass));
}

IRenderer::RenderResult RendererSinglePass::Render(double& renderMs, double& totalMs)
{
    const auto start = _Clock::now();
    renderMs = totalMs = 0;
    // Every call counts as the first pass, number 0 of 1, without a sampler, so nothing carries
    // over from the previous frame.
    const RenderResult rendered = _RenderFrame(true, nullptr, 0, 1, renderMs);
    if (rendered != kRendered)
        return rendered;
    totalMs = _MillisecondsSince(start);
    return kRendered;
}

void RendererSinglePass::Abort()
{
    if (_context)
        _context->Stop();
}

}
