#pragma once

#include "render/sampling/IImportanceSampler.h"
#include "render/sampling/TabulatedDistribution2D.h"

#include <vector>

namespace Corvane::Render {

// How the rows of an input image are laid over the sphere: 1 (linear) means each row already
// covers an equal band of z, the layout of the lookup table; any other value reads the rows as
// equal-angle latitude bands, which are redistributed into equal-z rows.
enum ImageVerticalAxis { ImageVerticalAxisLinearZ = 1, ImageVerticalAxisAngle = 2 };

// What both sphere samplers hold: a W x H lookup of the environment's colours and the
// distribution over its cells.
class SphereLookupSampler : public IImportanceSamplerDirColor
{
public:
    // Frees the lookup and the distribution; answers true.
    bool Shutdown();
    bool WarpsPointsAlone() const override { return true; }

    int GetWidth() const { return _width; }
    int GetHeight() const { return _height; }
    bool IsHemisphere() const { return _hemisphere; }
    const Color3f* GetLookup() const { return _lookup.empty() ? nullptr : _lookup.data(); }

protected:
    // How many samples a warp of perRow x rows reads; -1 when the buffers or the tables are missing.
    long long _WarpCount(int perRow, int rows, const Vector2f* in, const Vector3f* directions,
                         const Color3f* colors) const;
    // Fills the lookup from the image, copied when it has the lookup's size and copying is
    // allowed, else averaged (rows linear in y, or redistributed from latitude to equal z).
    void _BuildLookup(int imageWidth, int imageHeight, const Color3f* image, bool hemisphere, int width,
                      int height, bool copyWhenSameSize, bool linearRows);

    int _width = 0;
    int _height = 0;
    std::vector<Color3f> _lookup;
    TabulatedDistribution2D _distribution;
    bool _hemisphere = true;
};

// Samples directions on the sphere, or the upper hemisphere, in proportion to the intensity of
// an environment image held in a W x H lookup of equal solid-angle cells: rows run from the
// pole (row 0) in equal steps of z, columns around the axis. The density reported is the 2D
// density over [0, 1]^2 divided by 4 for the sphere and by 2 for the hemisphere.
class ImportanceSamplerSphere : public SphereLookupSampler
{
public:
    // 1 turns the sampler's z-up directions into y-up ones, (x, y, z) -> (x, z, -y); any other
    // value keeps them.
    enum CoordinateSystem { CoordinateSystemYUp = 1, CoordinateSystemZUp = 2 };

    ImportanceSamplerSphere() = default;
    ~ImportanceSamplerSphere() override { Shutdown(); }

    bool Init(int imageWidth, int imageHeight, const Color3f* image, bool hemisphere, int width,
              int height, ImageVerticalAxis axis);
    void SetCoordinateSystem(CoordinateSystem system) { _coordinateSystem = system; }
    bool WarpSamples(int perRow, int rows, const Vector2f* in, bool weight, Vector3f* directions,
                     Color3f* colors, float* densities) const override;

    float GetMaxIntensity() const { return _maxIntensity; }
    float GetMeanIntensity() const { return _meanIntensity; }
    float GetStdDevIntensity() const { return _stdDevIntensity; }

private:
    int _coordinateSystem = CoordinateSystemYUp;
    float _maxIntensity = 0.0f;
    float _meanIntensity = 0.0f;
    float _stdDevIntensity = 0.0f;
};

// A variant over equal-angle latitude rows: each cell's weight is its intensity times the sine
// of its row's centre angle, and the density reported is per solid angle (in units where the
// sphere's total is 2 pi^2 / f). Nothing in the renderer uses it.
class NewImportanceSamplerSphere : public SphereLookupSampler
{
public:
    NewImportanceSamplerSphere() = default;
    ~NewImportanceSamplerSphere() override { Shutdown(); }

    // cellDensities receives W * H values and must not be null.
    bool Init(int imageWidth, int imageHeight, const Color3f* image, bool hemisphere, int width,
              int height, ImageVerticalAxis axis, float* cellDensities);
    bool WarpSamples(int perRow, int rows, const Vector2f* in, bool weight, Vector3f* directions,
                     Color3f* colors, float* densities) const override;
};

}
