#pragma once

#include <string>

namespace Corvane::Effects {
class IMgrEffects;
class IShader;
}

namespace Corvane::Render {

class IImportanceSampler;
class IMgrIntegrators;

// One integration domain (a line, a disc, the sphere, an importance-sampled image, ...): turns
// the manager's shared 2D sequences into the domain's sample set and stores it in array inputs of
// its own shader, whose class code does the integration on the ray-tracing side. Integrators are
// made, generated and destroyed only by the integrator manager.
class IIntegrator
{
public:
    virtual ~IIntegrator() = default;
    // Whether one integrator may serve every acquisition of its type.
    virtual bool IsReusable() const = 0;
    // Creates the shader and sizes its arrays; may be repeated.
    virtual bool Init(IMgrIntegrators* manager, Effects::IMgrEffects* effects) = 0;
    // Has the manager regenerate this integrator at its next update.
    virtual bool Invalidate() = 0;
    // Fills the arrays from the manager's current sequences and fill length.
    virtual bool Generate() = 0;
    virtual void Shutdown() = 0;
    virtual void DeleteThis() = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual std::string GetName() const = 0;
    virtual Effects::IShader* GetIntegratorShader() const = 0;
    // Only the importance-sampled integrators take a sampler (never owned); the others refuse.
    virtual bool SetImportanceSampler(IImportanceSampler* sampler) = 0;
    // Generate in parts, so the manager can fill the arrays a few passes' points at a time: writes
    // the elements of the first `points` points of every sequence, as Generate writes them. With
    // restart it begins a generation (sizes the arrays for the manager's buffer and fill lengths);
    // without, it continues the one begun, writing only points not yet written, up to its fill
    // length.
    virtual bool GenerateUpTo(int points, bool restart) = 0;
};

}
