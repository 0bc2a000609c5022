#pragma once

// Two renderings of a scene compared pass by pass, as values of the grey picture (each pixel, each
// block of pixels, the whole picture): whether they differ by more than their Monte Carlo noise
// explains. The passes of both walk the same sample sequences, so pass k of one is paired with pass
// k of the other, which only narrows the differences.

#include "server/engine/translator/tests/ServerRender.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ServerRendering {

// Every pass's grey mean over each block of size x size pixels, and over the whole picture (last).
inline std::vector<std::vector<double>> BlockMeansPerPass(const Picture& picture, int size)
{
    const int columns = picture.width / size, rows = picture.height / size;
    std::vector<std::vector<double>> out;
    for (const std::vector<float>& pass : picture.passes) {
        std::vector<double> means(static_cast<size_t>(columns * rows) + 1, 0.0);
        for (int y = 0; y < rows * size; ++y)
            for (int x = 0; x < columns * size; ++x) {
                const float* p = &pass[(static_cast<size_t>(y) * picture.width + x) * 3];
                const double grey = (p[0] + p[1] + p[2]) / 3.0;
                means[static_cast<size_t>((y / size) * columns + x / size)] += grey / (size * size);
                means.back() += grey / (columns * size * rows * size);
            }
        out.push_back(std::move(means));
    }
    return out;
}

// The passes of both renderers walk the same sample sequences, pass k of one against pass k of the
// other: the per-pass differences of each value (their mean and its standard error).
struct Paired
{
    std::vector<double> mean;
    std::vector<double> error;
};

inline Paired PairedDifferences(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b,
                         double scaleB = 1.0)
{
    Paired p;
    const size_t n = std::min(a.size(), b.size());
    const size_t count = n ? a[0].size() : 0;
    p.mean.assign(count, 0.0);
    p.error.assign(count, 0.0);
    for (size_t k = 0; k < n; ++k)
        for (size_t i = 0; i < count; ++i)
            p.mean[i] += (scaleB * b[k][i] - a[k][i]) / static_cast<double>(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t i = 0; i < count; ++i) {
            const double d = scaleB * b[k][i] - a[k][i] - p.mean[i];
            p.error[i] += d * d;
        }
    for (size_t i = 0; i < count; ++i)
        p.error[i] = std::sqrt(p.error[i] / static_cast<double>(n - 1) / static_cast<double>(n));
    return p;
}

// How many values lie further apart than kLimit standard errors, and the worst z.
struct Verdict
{
    int outliers = 0;
    double worst = 0.0;
    size_t worstIndex = 0; // of the value with the worst z
};

inline constexpr double kLimit = 6.0;

inline Verdict Judge(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b,
              double scaleB = 1.0)
{
    const Paired d = PairedDifferences(a, b, scaleB);
    Verdict v;
    for (size_t i = 0; i < d.mean.size(); ++i) {
        double level = 0.0;
        for (const auto& pass : a)
            level += pass[i] / static_cast<double>(a.size());
        // Where neither picture has noise (the sky seen directly) single precision's share decides.
        const double floor = 1e-4 * std::max(std::fabs(level), 1e-3);
        const double z = d.mean[i] / std::sqrt(d.error[i] * d.error[i] + floor * floor);
        if (std::fabs(z) > std::fabs(v.worst)) {
            v.worst = z;
            v.worstIndex = i;
        }
        if (std::fabs(z) > kLimit)
            ++v.outliers;
    }
    return v;
}

}
