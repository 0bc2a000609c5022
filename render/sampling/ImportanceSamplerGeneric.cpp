/*
 * Tabulates a signed function over a rectangle and warps uniform points so that they gather where
 * its magnitude is large. InitFromFunction fills three tables (whole, positive part, negative
 * part), each with its own distribution and mean magnitude. WarpRows picks a table by the row's
 * place in the batch, inverts that table's distribution and returns the cell's value with the
 * density. Until an initialisation has succeeded, warping answers false.
 */
#include "render/sampling/ImportanceSamplerGeneric.h"

#include "core/Assert.h"

#include <cmath>

namespace Corvane::Render {

namespace {

// These overloads let one template body serve float and Color3f; another value type needs its own
// set.
float Magnitude(float v) { return std::fabs(v); }
float Magnitude(const Color3f& c) { return std::fabs(c.Intensity()); }
bool IsNegative(float v) { return v < 0.0f; }
bool IsNegative(const Color3f& c) { return c.Intensity() < 0.0f; }
float Divide(float v, float d) { return v / d; }
Color3f Divide(const Color3f& c, float d) { return {c.r / d, c.g / d, c.b / d}; }

}

template <typename Point, typename Value>
bool ImportanceSamplerGeneric<Point, Value>::Shutdown()
{
    _width = 0;
    _height = 0;
    for (int t = 0; t < 3; ++t) {
        _values[t].clear();
        _values[t].shrink_to_fit();
        _distribution[t].Clear();
        _mean[t] = 0.0f;
    }
    return true;
}

template <typename Point, typename Value>
bool ImportanceSamplerGeneric<Point, Value>::InitFromFunction(IImportanceFunction* function,
                                                              Rect2<Point, float>& domain,
                                                              int width, int height)
{
    // Old tables go first, so a rejected call leaves the sampler empty and not with its previous
    // function.
    Shutdown();
    if (function == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    _width = width;
    _height = height;
    _domain = domain;
    const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (auto& table : _values) {
        table.assign(cells, Value());
    }
    const float stepX = (domain.max.x - domain.min.x) / static_cast<float>(width);
    const float stepY = (domain.max.y - domain.min.y) / static_cast<float>(height);
    size_t cell = 0;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i, ++cell) {
            // The function is read at cell centres: a domain from -2 to 2 with 4 columns is
            // sampled at -1.5, -0.5, 0.5 and 1.5.
            const Point point(domain.min.x + (static_cast<float>(i) + 0.5f) * stepX,
                              domain.min.y + (static_cast<float>(j) + 0.5f) * stepY);
            const Value value = function->Evaluate(point);
            _values[All][cell] = value;
            // The part not chosen keeps its zero in this cell, so the two parts add up to the
            // whole table and their magnitudes to its magnitude. A colour goes to one part as a
            // whole, by the sign of its intensity.
            _values[IsNegative(value) ? Negative : Positive][cell] = value;
        }
    }
    std::vector<float> weights(cells);
    for (int t = 0; t < 3; ++t) {
        for (size_t c = 0; c < cells; ++c) {
            weights[c] = Magnitude(_values[t][c]);
        }
        const double total = _distribution[t].Build(weights.data(), width, height);
        _mean[t] = static_cast<float>(total / static_cast<double>(cells));
    }
    return true;
}

template <typename Point, typename Value>
int ImportanceSamplerGeneric<Point, Value>::GetSplitThreshold() const
{
    // An all-zero (or unusable) table has no lobes to share out: every row takes the positive
    // part, whose values and densities are then all 0.
    if (!(_mean[All] > 0.0f) || !std::isfinite(_mean[All])) {
        return 16;
    }
    // The negative share is rounded down to whole rows: means of 0.1 and 0.5 give 16 - int(3.2) =
    // 13, so rows 0 to 12 are positive and 13 to 15 negative. A function that is negative
    // everywhere gives 0.
    return 16 - static_cast<int>(16.0f * _mean[Negative] / _mean[All]);
}

template <typename Point, typename Value>
bool ImportanceSamplerGeneric<Point, Value>::WarpSamples(int perRow, int rows, const Point* in,
                                                         bool weight, Point* out, Value* values,
                                                         float* densities) const
{
    return WarpRows(perRow, 0, rows, in, weight, out, values, densities);
}

template <typename Point, typename Value>
bool ImportanceSamplerGeneric<Point, Value>::WarpRows(int perRow, int firstRow, int rows, const Point* in,
                                                      bool weight, Point* out, Value* values,
                                                      float* densities) const
{
    if (in == nullptr || out == nullptr || firstRow < 0) {
        return false;
    }
    if (_distribution[All].IsEmpty()) {
        CORVANE_ASSERT_FAIL("required buffers are missing");
        return false;
    }
    const int split = GetSplitThreshold();
    const float sizeX = _domain.max.x - _domain.min.x;
    const float sizeY = _domain.max.y - _domain.min.y;
    for (int r = 0; r < rows; ++r) {
        // The table depends on the row within the whole batch, while the buffers start at this
        // call's first row; a batch can thus be warped in pieces. With a split of 13, firstRow 12
        // and 6 rows, row 12 is positive, 13 to 15 are negative, and 16 and 17 use the whole
        // table.
        const int row = firstRow + r;
        const Table table = row < split ? Positive : (row < 16 ? Negative : All);
        for (int k = 0; k < perRow; ++k) {
            const size_t index = static_cast<size_t>(r) * static_cast<size_t>(perRow) + static_cast<size_t>(k);
            const Point& p = in[index];
            // Input points lie in [-1, 1] on both axes and are moved to [0, 1] here. The point is
            // read before out is written, so both may be the same buffer.
            const auto s = _distribution[table].Invert((p.x + 1.0f) * 0.5f, (p.y + 1.0f) * 0.5f);
            const float d = s.density * _mean[table];
            out[index] = Point(_domain.min.x + sizeX * s.u, _domain.min.y + sizeY * s.v);
            if (values != nullptr) {
                const Value& value = _values[table][static_cast<size_t>(s.cell)];
                // A zero density leaves the value undivided, which avoids an infinity or NaN.
                values[index] = weight && d != 0.0f ? Divide(value, d) : value;
            }
            if (densities != nullptr) {
                densities[index] = d;
            }
        }
    }
    return true;
}

// These match the extern declarations in the header; a new instantiation must be added in both
// places.
template class ImportanceSamplerGeneric<Vector2f, float>;
template class ImportanceSamplerGeneric<Vector2f, Color3f>;

}
