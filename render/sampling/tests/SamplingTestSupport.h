#pragma once

// Helpers of the sampling tests: environment variables for one scope, planar functions, uniform
// input points, and Pearson's chi-square goodness-of-fit test of observed counts against expected
// counts, cells with small expectations pooled, as renderers test their samplers; hashed results
// checked against hashes taken once.

#include "core/Vector.h"
#include "render/sampling/ImportanceSamplerGeneric.h"
#include "render/sampling/MTRand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Corvane::Testing {

// Sets or, for a null value, removes an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : _name(name)
    {
        if (const char* old = std::getenv(name)) {
            _old = old;
        }
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { _old ? setenv(_name, _old->c_str(), 1) : unsetenv(_name); }

private:
    const char* _name;
    std::optional<std::string> _old;
};

// A planar function given by a callable, for building samplers.
class Function : public Render::ImportanceSampler2D::IImportanceFunction
{
public:
    explicit Function(std::function<float(const Vector2f&)> f) : _f(std::move(f)) {}
    float Evaluate(const Vector2f& p) override { return _f(p); }

private:
    std::function<float(const Vector2f&)> _f;
};

// count points uniform on [-1, 1]^2 from a fixed seed.
inline std::vector<Vector2f> UniformPoints(int count, uint32_t seed)
{
    Render::MTRand rng(seed);
    std::vector<Vector2f> points(static_cast<size_t>(count));
    for (Vector2f& p : points) {
        p.x = static_cast<float>(rng.Rand() * 2.0 - 1.0);
        p.y = static_cast<float>(rng.Rand() * 2.0 - 1.0);
    }
    return points;
}

// Regularised upper incomplete gamma function Q(a, x).
inline double GammaQ(double a, double x)
{
    if (x <= 0.0) {
        return 1.0;
    }
    const double lnPrefix = -x + a * std::log(x) - std::lgamma(a);
    if (x < a + 1.0) {
        double term = 1.0 / a;
        double sum = term;
        for (int n = 1; n < 1000; ++n) {
            term *= x / (a + n);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 1e-15) {
                break;
            }
        }
        return 1.0 - sum * std::exp(lnPrefix);
    }
    // Continued fraction (modified Lentz).
    double b = x + 1.0 - a;
    double c = 1.0 / 1e-300;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i < 1000; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        d = std::fabs(d) < 1e-300 ? 1e-300 : d;
        c = b + an / c;
        c = std::fabs(c) < 1e-300 ? 1e-300 : c;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < 1e-15) {
            break;
        }
    }
    return std::exp(lnPrefix) * h;
}

struct ChiSquareResult
{
    double statistic = 0.0;
    int degreesOfFreedom = 0;
    double pValue = 1.0;
    // Observations in cells that were expected to get none: always a fault.
    double impossible = 0.0;
};

inline ChiSquareResult ChiSquare(const std::vector<double>& observed, const std::vector<double>& expected,
                                 double minExpected = 5.0)
{
    ChiSquareResult result;
    double pooledObserved = 0.0;
    double pooledExpected = 0.0;
    int cells = 0;
    for (size_t i = 0; i < observed.size(); ++i) {
        if (expected[i] <= 0.0) {
            result.impossible += observed[i];
        } else if (expected[i] < minExpected) {
            pooledObserved += observed[i];
            pooledExpected += expected[i];
        } else {
            const double diff = observed[i] - expected[i];
            result.statistic += diff * diff / expected[i];
            ++cells;
        }
    }
    if (pooledExpected > 0.0) {
        const double diff = pooledObserved - pooledExpected;
        result.statistic += diff * diff / pooledExpected;
        ++cells;
    }
    result.degreesOfFreedom = cells - 1;
    result.pValue = result.degreesOfFreedom > 0 ? GammaQ(result.degreesOfFreedom / 2.0, result.statistic / 2.0) : 1.0;
    return result;
}


// Checks results hashed one by one against hashes taken once; when the counts differ it prints
// the hashes in the form the test lists them.
inline void ExpectHashes(const std::vector<uint64_t>& hashes, const std::vector<uint64_t>& expected)
{
    std::ostringstream text;
    for (size_t i = 0; i < hashes.size(); ++i)
        text << "0x" << std::hex << hashes[i] << "ull," << (i % 4 == 3 ? "\n" : " ");
    ASSERT_EQ(hashes.size(), expected.size()) << text.str();
    for (size_t i = 0; i < hashes.size(); ++i)
        EXPECT_EQ(hashes[i], expected[i]) << "result " << i;
}

}
