#pragma once

#include "core/Color.h"
#include "core/Rect2.h"
#include "core/Vector.h"

namespace Corvane::Render {

// Turns uniform 2D points of [-1, 1]^2 into points distributed in proportion to a tabulated
// function. Every WarpSamples first maps an input point (x, y) to u = (x + 1) / 2, v = (y + 1) / 2.
class IImportanceSampler
{
public:
    virtual ~IImportanceSampler() = default;
};

// A sampler over a rectangle of the plane, built from a function evaluated on a grid.
template <typename Point, typename Value>
class IImportanceSamplerGeneric : public IImportanceSampler
{
public:
    class IImportanceFunction
    {
    public:
        virtual ~IImportanceFunction() = default;
        virtual Value Evaluate(const Point& point) = 0;
    };

    virtual bool InitFromImage(int, int, Value*, int, int) = 0;
    virtual bool InitFromFunction(IImportanceFunction* function, Rect2<Point, float>& domain,
                                  int width, int height) = 0;
    // perRow * rows points: each output point, and where given its table value (divided by the
    // density when weight is set) and its density.
    virtual bool WarpSamples(int perRow, int rows, const Point* in, bool weight, Point* out,
                             Value* values, float* densities) const = 0;
    // Rows firstRow to firstRow + rows - 1 of such a batch, exactly as the whole batch's warp gives
    // them; in, out, values and densities start at row firstRow. Lets a batch be warped in parts.
    virtual bool WarpRows(int perRow, int firstRow, int rows, const Point* in, bool weight, Point* out,
                          Value* values, float* densities) const = 0;
};

// A sampler of directions with colours, built from an environment image.
class IImportanceSamplerDirColor : public IImportanceSampler
{
public:
    virtual bool WarpSamples(int perRow, int rows, const Vector2f* in, bool weight,
                             Vector3f* directions, Color3f* colors, float* densities) const = 0;
    // Whether every output point depends on its own input point alone, so that any part of a
    // batch warped on its own gives what the whole batch's warp gives there.
    virtual bool WarpsPointsAlone() const { return false; }
};

}
