/*
 * Renders one pass of a progressive frame in two steps. UpdateEffect stores the pass numbers and
 * sends them, with the frame geometry and the sampler inputs, to the shader; RenderPass then
 * renders with the stored numbers, so UpdateEffect has to come first for every pass. The factory
 * for the standard renderers lives here too.
 */
#include "render/pipeline/RendererMultiPass.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Result.h"
#include "effects/shaders/IShader.h"
#include "render/sampling/IMgrIntegrators.h"
#include "render/pipeline/IAdaptiveFrameSampler.h"
#include "render/pipeline/RendererSinglePass.h"

namespace Corvane::Render {

// The caller owns the returned object and deletes it; an unknown kind gives null.
IRenderer* CreateStdRenderer(IRenderer::StdRenderer kind)
{
    switch (kind) {
    case IRenderer::kMultiPass:
        return new RendererMultiPass();
    case IRenderer::kSinglePass:
        return new RendererSinglePass();
    default:
        return nullptr;
    }
}

bool RendererMultiPass::UpdateEffect(int passNum, int initialPassNum, int maxNumPasses, int samplesPerPass)
{
    _passNum = passNum;
    _initialPassNum = initialPassNum;
    _maxNumPasses = maxNumPasses;
    _samplesPerPass = samplesPerPass;
    if (!_BaseUpdate())
        return false;
    _integrators->Update(passNum, maxNumPasses, samplesPerPass);
    Result result;
    // Each step runs only while ok is still true, so the first parameter that fails ends the chain
    // and becomes the result.
    bool ok = _shader->SetParameter(&result, "m_iPassIndex", passNum);
    ok = ok && _shader->SetParameter(&result, "m_iInitialPass", initialPassNum);
    ok = ok && _shader->SetParameter(&result, "m_iMaxNumPasses", maxNumPasses);
    ok = ok && _shader->SetParameter(&result, "m_iSamplesPerPass", samplesPerPass);
    if (ok) {
        // Orientation first, the frame geometry after the sampler inputs, as the effect expects.
        ok = _shader->SetParameter(&result, "m_vFrameOrientation",
                                   Vector2f(_flipX ? -1.0f : 1.0f, _flipY ? -1.0f : 1.0f));
    }
    // Without a sampler the effect still gets all its inputs: the enabled flag is 0 and the
    // texture is an empty BKtexture.
    IBKTexImage2D* control = _sampler ? _sampler->GetControlTexture() : nullptr;
    ok = ok && _shader->SetParameter(&result, "m_iAdaptiveSamplingEnabled", _sampler ? 1 : 0);
    ok = ok && _shader->SetParameter(&result, "m_iMinPasses", kAdaptiveProgramFirstPass);
    ok = ok && _shader->SetParameter(&result, "m_sAdaptSampler", control ? control->GetBKTexture() : BKtexture{});
    ok = ok && _shader->SetParameter(&result, "m_vFrameSize", Vector2i(_width, _height));
    ok = ok && _shader->SetParameter(&result, "m_vFrameOffset", Vector2i(0, 0));
    return ok;
}

IRenderer::RenderResult RendererMultiPass::RenderPass(int& passes, double& renderMs, double& totalMs)
{
    const auto start = _Clock::now();
    passes = 0;
    renderMs = totalMs = 0;
    // The first argument marks the start of a frame: with an initial pass of -2, pass -2 starts it
    // and passes -1, 0 and so on add to it.
    const RenderResult rendered =
        _RenderFrame(_passNum == _initialPassNum, _sampler, _passNum, _maxNumPasses, renderMs);
    // A pass that did not render leaves passes at 0 and never reaches the sampler.
    if (rendered != kRendered)
        return rendered;
    if (_sampler)
        _sampler->SetPassResult(_passNum, _frameBuffer);
    totalMs = _MillisecondsSince(start);
    passes = 1;
    return kRendered;
}

void RendererMultiPass::AbortPass()
{
    if (_context)
        _context->Stop();
}

}
