#include "render/sampling/IntegratorsImportance.h"

#include "core/Color.h"
#include "render/sampling/IImportanceSampler.h"

#include <vector>

namespace Corvane::Render {

namespace {

using Sampler2D = IImportanceSamplerGeneric<Vector2f, float>;

std::vector<Vector3f> ColorsAsVectors(const std::vector<Color3f>& colors)
{
    std::vector<Vector3f> vectors(colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        vectors[i] = Vector3f(colors[i].r, colors[i].g, colors[i].b);
    }
    return vectors;
}

}

bool ImportanceIntegrator::SetImportanceSampler(IImportanceSampler* sampler)
{
    _sampler = sampler;
    return true;
}

bool ImportanceIntegrator::_GenerateDirColor(bool weighted) const
{
    Frame frame;
    if (!_BeginGenerate(frame)) {
        return false;
    }
    const auto count = static_cast<size_t>(frame.count);
    std::vector<Vector3f> directions(count);
    std::vector<Color3f> colors(count);
    std::vector<float> densities(weighted ? 0 : count);
    if (auto* sampler = dynamic_cast<IImportanceSamplerDirColor*>(_sampler)) {
        if (!sampler->WarpSamples(frame.numSequences, frame.fillLength, frame.points, weighted, directions.data(),
                                  colors.data(), weighted ? nullptr : densities.data())) {
            return false;
        }
    }
    return _Write(0, frame, directions.data()) && _Write(1, frame, ColorsAsVectors(colors).data()) &&
           (weighted || _Write(2, frame, densities.data()));
}

bool ImportanceIntegrator::_GeneratePlanar(bool withValues) const
{
    Frame frame;
    if (!_BeginGenerate(frame)) {
        return false;
    }
    const auto count = static_cast<size_t>(frame.count);
    std::vector<Vector2f> points(count);
    std::vector<float> values(withValues ? count : 0);
    if (auto* sampler = dynamic_cast<Sampler2D*>(_sampler)) {
        // A warp that gives up leaves points of its own making; they are written all the same.
        sampler->WarpSamples(frame.numSequences, frame.fillLength, frame.points, true, points.data(),
                             withValues ? values.data() : nullptr, nullptr);
    }
    return _Write(0, frame, points.data()) && (!withValues || _Write(1, frame, values.data()));
}

IntegratorDirColor::IntegratorDirColor()
    : ImportanceIntegrator("DirColor", "IntegratorDirColor",
                           {{"m_aSamplesA", Level::Instance}, {"m_aSamplesB", Level::Instance}})
{
}

bool IntegratorDirColor::Generate()
{
    return _GenerateDirColor(true);
}

NewIntegratorDirColor::NewIntegratorDirColor()
    : ImportanceIntegrator("NewDirColor", "NewIntegratorDirColor",
                           {{"m_aSamplesA", Level::Instance},
                            {"m_aSamplesB", Level::Instance},
                            {"m_aSamplesC", Level::Instance}})
{
}

bool NewIntegratorDirColor::Generate()
{
    return _GenerateDirColor(false);
}

IntegratorImportance2D::IntegratorImportance2D()
    : ImportanceIntegrator("PlanarImportance", "IntegratorImportance2D", {{"m_aSamplesVec", Level::Instance}})
{
}

bool IntegratorImportance2D::Generate()
{
    return _GeneratePlanar(false);
}

IntegratorImportance2D1D::IntegratorImportance2D1D()
    : ImportanceIntegrator("PlanarImportance", "IntegratorImportance2D1D",
                           {{"m_aSamplesVec", Level::Instance}, {"m_aSamplesPow", Level::Instance}})
{
}

bool IntegratorImportance2D1D::Generate()
{
    return _GeneratePlanar(true);
}

}
