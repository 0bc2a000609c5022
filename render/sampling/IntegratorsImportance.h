#pragma once

#include "render/sampling/IImportanceSampler.h"
#include "render/sampling/Integrator.h"

#include <vector>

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
    bool _GenerateDirColor(const Frame& frame, bool weighted);
    // Points and, where asked, values over density from a planar sampler.
    bool _GeneratePlanar(const Frame& frame, bool withValues) const;

    IImportanceSampler* _sampler = nullptr;

private:
    bool _WriteBatch(const Frame& frame, const IImportanceSamplerDirColor& sampler, bool weighted);

    // A direction-colour warp of the whole fill length, for samplers whose points depend on the
    // whole batch: made when a generation starts, written out in parts, freed with the last part.
    struct Batch
    {
        int rows = 0;
        std::vector<Vector3f> directions;
        std::vector<Vector3f> colors;
        std::vector<float> densities;
    };
    Batch _batch;
};

// m_aSamplesA: directions; m_aSamplesB: colours (r, g, b as x, y, z), divided by the density.
class IntegratorDirColor : public ImportanceIntegrator
{
public:
    IntegratorDirColor();

protected:
    bool _Generate(const Frame& frame) override;
};

// m_aSamplesA: directions; m_aSamplesB: colours, unweighted; m_aSamplesC: densities.
class NewIntegratorDirColor : public ImportanceIntegrator
{
public:
    NewIntegratorDirColor();

protected:
    bool _Generate(const Frame& frame) override;
};

// m_aSamplesVec: points of the sampler's domain.
class IntegratorImportance2D : public ImportanceIntegrator
{
public:
    IntegratorImportance2D();

protected:
    bool _Generate(const Frame& frame) override;
};

// m_aSamplesVec: points of the sampler's domain; m_aSamplesPow: the function's value there
// divided by its density.
class IntegratorImportance2D1D : public ImportanceIntegrator
{
public:
    IntegratorImportance2D1D();

protected:
    bool _Generate(const Frame& frame) override;
};

}
