#pragma once

#include "render/pipeline/RendererInstance.h"

#include <string>
#include <vector>

// The server's renderer: the standard one with the server's own utilities, interfaces,
// environments, lights and surfaces, and the extra ray attributes they carry (the pdf of the
// direction, the path's scattering state and the random-number state).
class NewRendererInstance : public Corvane::Render::RendererInstance
{
public:
    // The server passes false: the differentials are two ray attributes then.
    explicit NewRendererInstance(bool differentialsEnabled);

    const std::vector<std::string>& GetEffectLibraries() const override { return _libraries; }
    const std::vector<Variable>& GetRayAttributes() const override { return _rayAttributes; }
    const std::vector<Variable>& GetGlobalUniforms() const override { return _globals; }

private:
    std::vector<std::string> _libraries;
    std::vector<Variable> _rayAttributes;
    std::vector<Variable> _globals;
};
