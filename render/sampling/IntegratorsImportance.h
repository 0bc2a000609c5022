#pragma once

#include "render/sampling/Integrator.h"

namespace Corvane::Render {

// The integrators that warp the sequences through an importance sampler. Each acquisition gets
// its own integrator with its own sampler (never owned) and fills its shader's own arrays.
// Without a usable sampler the arrays are written as zeros, which is not a failure.
class ImportanceIntegrator : public Integrator
{
public:
    bool IsReusable() const override { return false; }
    bool SetImportanceSampler(IImportanceSampler* sampler) override;

protected:
    using Integrator::Integrator;

    // Directions, colours and, unweighted, densities from a direction-colour sampler.
    bool _GenerateDirColor(bool weighted) const;
    // Points and, where asked, values over density from a planar sampler.
    bool _GeneratePlanar(bool withValues) const;

    IImportanceSampler* _sampler = nullptr;
};

// m_aSamplesA: directions; m_aSamplesB: colours (r, g, b as x, y, z), divided by the density.
class IntegratorDirColor : public ImportanceIntegrator
{
public:
    IntegratorDirColor();
    bool Generate() override;
};

// m_aSamplesA: directions; m_aSamplesB: colours, unweighted; m_aSamplesC: densities.
class NewIntegratorDirColor : public ImportanceIntegrator
{
public:
    NewIntegratorDirColor();
    bool Generate() override;
};

// m_aSamplesVec: points of the sampler's domain.
class IntegratorImportance2D : public ImportanceIntegrator
{
public:
    IntegratorImportance2D();
    bool Generate() override;
};

// m_aSamplesVec: points of the sampler's domain; m_aSamplesPow: the function's value there
// divided by its density.
class IntegratorImportance2D1D : public ImportanceIntegrator
{
public:
    IntegratorImportance2D1D();
    bool Generate() override;
};

}
