/*
 * Fills sample arrays by passing sequence points through an importance sampler. The constructors
 * list the arrays in the order in which the helpers write them by index, and _Generate picks the
 * helper: _GenerateDirColor for directions with colours, _GeneratePlanar for 2D points. A
 * direction-colour sampler that cannot warp points alone is routed to _WriteBatch, which warps the
 * entire generation at the first frame and keeps the results in _batch for the later ones.
 */
#include "render/sampling/IntegratorsImportance.h"

#include "core/Color.h"
#include "render/sampling/IImportanceSampler.h"
#include "render/sampling/IMgrIntegrators.h"

#include <vector>

namespace Corvane::Render {

namespace {

using Sampler2D = IImportanceSamplerGeneric<Vector2f, float>;

// _Write has no overload for colours, so they have to travel as vectors.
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
    // A generation under way ends with the sampler it began with, as if written whole at once; the
    // new sampler takes effect when the integrator is generated again.
    if (sampler != _sampler && _generated < _generationLength) {
        // Warps through the old sampler, which must therefore still be alive at this call. Before
        // a first generation both counts are 0 and nothing is written.
        GenerateUpTo(_generationLength, false);
    }
    _sampler = sampler;
    return true;
}

bool ImportanceIntegrator::_GenerateDirColor(const Frame& frame, bool weighted)
{
    // A null sampler and one of another kind both end up as nullptr here, and the arrays are then
    // written from the untouched vectors below.
    auto* sampler = dynamic_cast<IImportanceSamplerDirColor*>(_sampler);
    if (sampler != nullptr && !sampler->WarpsPointsAlone()) {
        return _WriteBatch(frame, *sampler, weighted);
    }
    const auto count = static_cast<size_t>(frame.count);
    std::vector<Vector3f> directions(count);
    std::vector<Color3f> colors(count);
    // The weighted shader has no third array: densities stays empty, the sampler gets nullptr and
    // the write to input 2 is skipped.
    std::vector<float> densities(weighted ? 0 : count);
    if (sampler != nullptr && !sampler->WarpSamples(frame.numSequences, frame.rows, frame.points, weighted,
                                                    directions.data(), colors.data(),
                                                    weighted ? nullptr : densities.data())) {
        return false;
    }
    return _Write(0, frame, directions.data()) && _Write(1, frame, ColorsAsVectors(colors).data()) &&
           (weighted || _Write(2, frame, densities.data()));
}

bool ImportanceIntegrator::_WriteBatch(const Frame& frame, const IImportanceSamplerDirColor& sampler, bool weighted)
{
    if (frame.first == 0) {
        _batch = Batch{};
        // Covers the whole generation, not just this frame: 64 points of 4 sequences make 256
        // entries, of which a first frame of 16 rows writes 64.
        const int rows = _generationLength;
        const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(frame.numSequences);
        _batch.directions.resize(count);
        std::vector<Color3f> colors(count);
        _batch.densities.resize(weighted ? 0 : count);
        if (!sampler.WarpSamples(frame.numSequences, rows, _manager->GetSamplingSequence2D(), weighted,
                                 _batch.directions.data(), colors.data(), weighted ? nullptr : _batch.densities.data())) {
            _batch = Batch{};
            return false;
        }
        _batch.colors = ColorsAsVectors(colors);
        _batch.rows = rows;
    }
    // After a failed warp, or once the batch has been freed, rows is 0 and further frames are
    // turned away instead of reading past the vectors.
    if (frame.first + frame.rows > _batch.rows) {
        return false;
    }
    const auto at = static_cast<size_t>(frame.offset);
    const bool written = _Write(0, frame, _batch.directions.data() + at) && _Write(1, frame, _batch.colors.data() + at) &&
                         (weighted || _Write(2, frame, _batch.densities.data() + at));
    // An empty first frame, as from GenerateUpTo(0, true), does not reach the last row of a
    // nonzero fill length and so keeps the batch for the parts to come.
    if (frame.first + frame.rows == _batch.rows) {
        _batch = Batch{};
    }
    return written;
}

bool ImportanceIntegrator::_GeneratePlanar(const Frame& frame, bool withValues) const
{
    const auto count = static_cast<size_t>(frame.count);
    std::vector<Vector2f> points(count);
    std::vector<float> values(withValues ? count : 0);
    // frame.points already starts at row frame.first, so the index passed along tells the sampler
    // which rows these are.
    if (auto* sampler = dynamic_cast<Sampler2D*>(_sampler)) {
        // A warp that gives up leaves points of its own making; they are written all the same.
        sampler->WarpRows(frame.numSequences, frame.first, frame.rows, frame.points, true, points.data(),
                          withValues ? values.data() : nullptr, nullptr);
    }
    return _Write(0, frame, points.data()) && (!withValues || _Write(1, frame, values.data()));
}

IntegratorDirColor::IntegratorDirColor()
    : ImportanceIntegrator("DirColor", "IntegratorDirColor",
                           {{"m_aSamplesA", Level::Instance}, {"m_aSamplesB", Level::Instance}})
{
}

bool IntegratorDirColor::_Generate(const Frame& frame)
{
    return _GenerateDirColor(frame, true);
}

NewIntegratorDirColor::NewIntegratorDirColor()
    : ImportanceIntegrator("NewDirColor", "NewIntegratorDirColor",
                           {{"m_aSamplesA", Level::Instance},
                            {"m_aSamplesB", Level::Instance},
                            {"m_aSamplesC", Level::Instance}})
{
}

bool NewIntegratorDirColor::_Generate(const Frame& frame)
{
    return _GenerateDirColor(frame, false);
}

IntegratorImportance2D::IntegratorImportance2D()
    : ImportanceIntegrator("PlanarImportance", "IntegratorImportance2D", {{"m_aSamplesVec", Level::Instance}})
{
}

bool IntegratorImportance2D::_Generate(const Frame& frame)
{
    return _GeneratePlanar(frame, false);
}

IntegratorImportance2D1D::IntegratorImportance2D1D()
    : ImportanceIntegrator("PlanarImportance", "IntegratorImportance2D1D",
                           {{"m_aSamplesVec", Level::Instance}, {"m_aSamplesPow", Level::Instance}})
{
}

bool IntegratorImportance2D1D::_Generate(const Frame& frame)
{
    return _GeneratePlanar(frame, true);
}

}
