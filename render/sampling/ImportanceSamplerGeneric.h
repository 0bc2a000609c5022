#pragma once

#include "render/sampling/IImportanceSampler.h"
#include "render/sampling/TabulatedDistribution2D.h"

#include <vector>

namespace Corvane::Render {

// Samples |f| of a function tabulated on a W x H grid over a rectangle, and separately its
// positive and negative parts: within each batch of warped rows, the first 16 rows are shared
// between the positive and the negative lobe in proportion to their magnitudes, later rows
// sample |f| as a whole. Used for pixel filters with negative lobes. Value is float or Color3f
// (whose weight is its intensity).
template <typename Point, typename Value>
class ImportanceSamplerGeneric : public IImportanceSamplerGeneric<Point, Value>
{
public:
    using IImportanceFunction = typename IImportanceSamplerGeneric<Point, Value>::IImportanceFunction;

    enum Table { All = 0, Positive = 1, Negative = 2 };

    ImportanceSamplerGeneric() = default;
    ~ImportanceSamplerGeneric() override { Shutdown(); }

    bool InitFromImage(int, int, Value*, int, int) override { return false; }
    bool InitFromFunction(IImportanceFunction* function, Rect2<Point, float>& domain, int width,
                          int height) override;
    // Density is with respect to the domain's [0, 1]^2 parameters, times the chosen table's mean
    // magnitude.
    bool WarpRows(int perRow, int firstRow, int rows, const Point* in, bool weight, Point* out, Value* values,
                  float* densities) const override;
    bool WarpSamples(int perRow, int rows, const Point* in, bool weight, Point* out, Value* values,
                     float* densities) const override;
    bool Shutdown();

    int GetWidth() const { return _width; }
    int GetHeight() const { return _height; }
    float GetMeanMagnitude(Table table) const { return _mean[table]; }
    // The rows of a batch before which the positive part is sampled.
    int GetSplitThreshold() const;

private:
    int _width = 0;
    int _height = 0;
    Rect2<Point, float> _domain;
    std::vector<Value> _values[3];
    float _mean[3] = {0.0f, 0.0f, 0.0f};
    TabulatedDistribution2D _distribution[3];
};

using ImportanceSampler2D = ImportanceSamplerGeneric<Vector2f, float>;
using ImportanceSampler2DColor = ImportanceSamplerGeneric<Vector2f, Color3f>;

extern template class ImportanceSamplerGeneric<Vector2f, float>;
extern template class ImportanceSamplerGeneric<Vector2f, Color3f>;

}
