/*
 * Turns a table of weights into a marginal CDF over the rows and one conditional CDF per row, then
 * maps a point of the unit square to a cell with probability proportional to its weight. Build
 * must have succeeded before Invert, which reads the first CDF entries unconditionally. Invert
 * resolves v first, because the row it finds selects the conditional CDF that u is looked up in.
 */
#include "render/sampling/TabulatedDistribution2D.h"

#include <cmath>

namespace Corvane::Render {

namespace {

// Cumulative sums of n weights divided by their total, or the uniform CDF.
double BuildCdf(const float* weights, int n, int stride, float* cdf)
{
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        total += weights[static_cast<size_t>(i) * static_cast<size_t>(stride)];
    }
    // Written as a negation so that a NaN total also takes the uniform branch. The total is
    // returned unchanged, so Build can still answer zero or a non-finite value.
    if (!(total > 0.0) || !std::isfinite(total)) {
        for (int i = 0; i < n; ++i) {
            cdf[i] = static_cast<float>(i + 1) / static_cast<float>(n);
        }
        return total;
    }
    double running = 0.0;
    for (int i = 0; i < n; ++i) {
        running += weights[static_cast<size_t>(i) * static_cast<size_t>(stride)];
        cdf[i] = static_cast<float>(running / total);
    }
    cdf[n - 1] = 1.0f;
    return total;
}

}

double TabulatedDistribution2D::Build(const float* weights, int width, int height)
{
    Clear();
    if (width <= 0 || height <= 0 || weights == nullptr) {
        return 0.0;
    }
    _width = width;
    _height = height;
    _conditional.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    _marginal.resize(static_cast<size_t>(height));
    std::vector<float> rowTotals(static_cast<size_t>(height));
    double total = 0.0;
    for (int j = 0; j < height; ++j) {
        const size_t row = static_cast<size_t>(j) * static_cast<size_t>(width);
        const double rowTotal = BuildCdf(weights + row, width, 1, _conditional.data() + row);
        // A row of zero weight gets a uniform CDF of its own but adds no step to the marginal, so
        // it is not picked while other rows have weight.
        rowTotals[static_cast<size_t>(j)] = static_cast<float>(rowTotal);
        total += rowTotal;
    }
    BuildCdf(rowTotals.data(), height, 1, _marginal.data());
    return total;
}

void TabulatedDistribution2D::Clear()
{
    _width = 0;
    _height = 0;
    _marginal.clear();
    _conditional.clear();
}

void TabulatedDistribution2D::Invert1D(const float* cdf, int n, float x, int& cell, float& position,
                                       float& density)
{
    // Points outside [-1, 1]^2 (or NaN) are held at the square's edge.
    if (!(x >= 0.0f)) {
        x = 0.0f;
    } else if (x > 1.0f) {
        x = 1.0f;
    }
    const float fn = static_cast<float>(n);
    if (x <= cdf[0] && cdf[0] > 0.0f) {
        cell = 0;
        position = (x / cdf[0]) / fn;
        density = fn * cdf[0];
        return;
    }
    int lo = 0;
    int hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        // Equality moves right, which skips cells without weight: for {0, 0, 1} and x = 0 the
        // result is cell 2.
        if (x < cdf[mid]) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    float width = cdf[hi] - cdf[lo];
    if (width > 0.0f) {
        cell = hi;
        // With cdf {0.25, 1} and x = 0.625, the point is halfway through cell 1: position (0.5 +
        // 1) / 2 = 0.75, density 2 * 0.75 = 1.5.
        position = ((x - cdf[lo]) / width + static_cast<float>(hi)) / fn;
        density = fn * width;
        return;
    }
    // x at the very top (1, or a rounding above the last step) after cells of no weight: the end
    // of the last cell that has any.
    int k = hi;
    // For {0.5, 1, 1} and x = 1, k steps from 2 back to 1, giving position 2/3 and density 1.5.
    while (k > 0 && cdf[k] <= cdf[k - 1]) {
        --k;
    }
    width = k > 0 ? cdf[k] - cdf[k - 1] : cdf[0];
    cell = k;
    position = static_cast<float>(k + 1) / fn;
    density = fn * width;
}

TabulatedDistribution2D::Sample TabulatedDistribution2D::Invert(float u, float v) const
{
    Sample s{};
    int row = 0;
    int column = 0;
    float rowDensity = 0.0f;
    float columnDensity = 0.0f;
    Invert1D(_marginal.data(), _height, v, row, s.v, rowDensity);
    Invert1D(_conditional.data() + static_cast<size_t>(row) * static_cast<size_t>(_width), _width, u,
             column, s.u, columnDensity);
    s.cell = row * _width + column;
    s.density = rowDensity * columnDensity;
    return s;
}

}
