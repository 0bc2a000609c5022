/*
 * Turns an environment image into a small lookup of colours and a distribution over its cells,
 * then warps uniform points into directions that favour bright cells. Both samplers build the
 * lookup through _BuildLookup and check their buffers through _WarpCount. They differ in what a
 * row means: equal steps of z in one, equal steps of angle in the other. Each Init must weight its
 * cells for the mapping its own WarpSamples uses, or the densities no longer fit the directions.
 */
#include "render/sampling/ImportanceSamplerSphere.h"

#include "core/Assert.h"
#include "render/sampling/SamplingConstants.h"

#include <algorithm>
#include <cmath>

namespace Corvane::Render {

namespace {


// Averages an image into a W x H lookup. Column (W * x) / w0; the row is linear in y, or with an
// angle axis the row of equal z that the latitude of image row y falls into. Cells that received
// nothing repeat the cell above (black in row 0).
void Resample(int w0, int h0, const Color3f* image, bool hemisphere, int width, int height,
              bool linearRows, std::vector<Color3f>& lookup)
{
    // The lookup must arrive sized and black, because pixels are summed straight into it.
    std::vector<int> counts(lookup.size(), 0);
    for (int y = 0; y < h0; ++y) {
        int row;
        if (linearRows) {
            // Widened to 64 bits, since the product of two image sizes can overflow an int.
            row = static_cast<int>((static_cast<long long>(y) * height) / h0);
        } else {
            const float t = static_cast<float>(y) / static_cast<float>(h0);
            // The share of the height z passed from the pole down to this latitude. With 4 image
            // rows, 4 lookup rows and a full sphere, image rows 0 to 3 give 0, 0.146, 0.5 and
            // 0.854, hence lookup rows 0, 0, 2 and 3; row 1 stays empty and is filled below.
            float c = 1.0f - std::cos(t * (hemisphere ? HalfPi : Pi));
            if (!hemisphere) {
                c *= 0.5f;
            }
            // Near the far pole the cosine can round c up to 1, which would give a row past the
            // end.
            row = std::min(static_cast<int>(static_cast<float>(height) * c), height - 1);
        }
        for (int x = 0; x < w0; ++x) {
            const int column = static_cast<int>((static_cast<long long>(width) * x) / w0);
            const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
            const Color3f& pixel = image[static_cast<size_t>(y) * static_cast<size_t>(w0) + static_cast<size_t>(x)];
            lookup[cell].r += pixel.r;
            lookup[cell].g += pixel.g;
            lookup[cell].b += pixel.b;
            ++counts[cell];
        }
    }
    // Rows must go from top to bottom: an empty cell copies the one above, which has to be
    // averaged already, and a run of empty rows thus repeats the last filled one.
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
            const int n = counts[cell];
            if (n > 0) {
                const float inv = 1.0f / static_cast<float>(n);
                lookup[cell] = Color3f(lookup[cell].r * inv, lookup[cell].g * inv, lookup[cell].b * inv);
            } else {
                lookup[cell] = row > 0 ? lookup[cell - static_cast<size_t>(width)] : Color3f();
            }
        }
    }
}

// Divides the colour by its density when asked to; at zero density it returns the colour as it is,
// so no infinity or NaN comes out.
Color3f Weighted(const Color3f& c, bool weight, float d)
{
    if (weight && d != 0.0f) {
        return {c.r / d, c.g / d, c.b / d};
    }
    return c;
}

}

void SphereLookupSampler::_BuildLookup(int w0, int h0, const Color3f* image, bool hemisphere, int width,
                                       int height, bool copyWhenSameSize, bool linearRows)
{
    _hemisphere = hemisphere;
    _width = width;
    _height = height;
    // Cleared to black even before a plain copy, because Resample adds to what is there.
    _lookup.assign(static_cast<size_t>(width) * static_cast<size_t>(height), Color3f());
    if (w0 == width && h0 == height && copyWhenSameSize) {
        std::copy(image, image + _lookup.size(), _lookup.begin());
    } else {
        Resample(w0, h0, image, hemisphere, width, height, linearRows, _lookup);
    }
}

// Empties the tables, after which GetLookup answers null and warping fails. The hemisphere flag
// and the intensity statistics keep their last values.
bool SphereLookupSampler::Shutdown()
{
    _width = 0;
    _height = 0;
    _lookup.clear();
    _lookup.shrink_to_fit();
    _distribution.Clear();
    return true;
}

bool ImportanceSamplerSphere::Init(int imageWidth, int imageHeight, const Color3f* image,
                                   bool hemisphere, int width, int height, ImageVerticalAxis axis)
{
    // Runs before the checks, so a failed Init leaves an empty sampler and not the previous image.
    Shutdown();
    if (imageWidth < width || imageHeight < height) {
        CORVANE_ASSERT(0, "ImportanceSamplerSphere::Init() - lookup resolution can't be greater than the input image");
        return false;
    }
    if (image == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    // One condition sets both flags: an image in latitude rows has to be redistributed even when
    // its size equals the lookup's, so it may not be copied.
    _BuildLookup(imageWidth, imageHeight, image, hemisphere, width, height, axis == ImageVerticalAxisLinearZ,
                 axis == ImageVerticalAxisLinearZ);

    std::vector<float> weights(_lookup.size());
    double sum = 0.0;
    double sumSquares = 0.0;
    _maxIntensity = 0.0f;
    for (size_t c = 0; c < _lookup.size(); ++c) {
        const float intensity = _lookup[c].Intensity();
        // A negative colour has no probability to give.
        weights[c] = intensity > 0.0f ? intensity : 0.0f;
        // The statistics take the intensity as it is, negative values included, while the weights
        // are clamped. The maximum starts at 0 and never falls below it.
        _maxIntensity = std::max(_maxIntensity, intensity);
        sum += intensity;
        sumSquares += static_cast<double>(intensity) * intensity;
    }
    _distribution.Build(weights.data(), width, height);
    const double n = static_cast<double>(_lookup.size());
    const double mean = sum / n;
    _meanIntensity = static_cast<float>(mean);
    // Mean of the squares less the square of the mean: cells of 1 and 3 give sqrt(5 - 4) = 1.
    // Rounding can push the difference just below 0 for an even image, hence the clamp.
    _stdDevIntensity = static_cast<float>(std::sqrt(std::max(0.0, sumSquares / n - mean * mean)));
    return true;
}

// Colours are required here, while densities stay optional in both warps. A negative count becomes
// 0, a valid empty warp, and so is not mistaken for the -1 of a failure.
long long SphereLookupSampler::_WarpCount(int perRow, int rows, const Vector2f* in, const Vector3f* directions,
                                          const Color3f* colors) const
{
    if (in == nullptr || directions == nullptr || colors == nullptr) {
        return -1;
    }
    if (_lookup.empty() || _distribution.IsEmpty()) {
        CORVANE_ASSERT_FAIL("required buffers are missing");
        return -1;
    }
    return static_cast<long long>(std::max(perRow, 0)) * std::max(rows, 0);
}

bool ImportanceSamplerSphere::WarpSamples(int perRow, int rows, const Vector2f* in, bool weight,
                                          Vector3f* directions, Color3f* colors,
                                          float* densities) const
{
    const long long warped = _WarpCount(perRow, rows, in, directions, colors);
    if (warped < 0) {
        return false;
    }
    const size_t count = static_cast<size_t>(warped);
    for (size_t k = 0; k < count; ++k) {
        const auto s = _distribution.Invert((in[k].x + 1.0f) * 0.5f, (in[k].y + 1.0f) * 0.5f);
        const float d = s.density / (_hemisphere ? 2.0f : 4.0f);
        // Equal steps of v are equal steps of z and so cover equal areas, which is why a constant
        // turns the density into one per direction. v = 0 is the pole at z = 1; v = 1 is the
        // horizon or the opposite pole.
        const float z = _hemisphere ? 1.0f - s.v : 1.0f - 2.0f * s.v;
        const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const float phi = TwoPi * (1.0f - s.u);
        const float x = r * std::sin(phi);
        const float y = -r * std::cos(phi);
        // On the hemisphere u = 0 and v = 0.5 give z = 0.5, x = 0 and y = -0.866, which becomes
        // (0, 0.5, 0.866) with y up.
        directions[k] = _coordinateSystem == CoordinateSystemYUp ? Vector3f(x, z, -y) : Vector3f(x, y, z);
        // The colour is that of the whole cell, without interpolation, so it matches the weight
        // the cell was chosen by.
        colors[k] = Weighted(_lookup[static_cast<size_t>(s.cell)], weight, d);
        if (densities != nullptr) {
            densities[k] = d;
        }
    }
    return true;
}

// The axis argument is ignored: image rows are always read as linear in the lookup's rows, and an
// image of the lookup's size is copied.
bool NewImportanceSamplerSphere::Init(int imageWidth, int imageHeight, const Color3f* image,
                                      bool hemisphere, int width, int height, ImageVerticalAxis,
                                      float* cellDensities)
{
    Shutdown();
    if (imageWidth < width || imageHeight < height) {
        CORVANE_ASSERT(0, "NewImportanceSamplerSphere::Init() - lookup resolution can't be greater than the input image");
        return false;
    }
    if (image == nullptr || cellDensities == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    _BuildLookup(imageWidth, imageHeight, image, hemisphere, width, height, true, true);

    // Rows are equal-angle bands, as WarpSamples reads them: weighting each by the sine of its
    // centre angle makes the probability of a cell proportional to intensity times solid angle.
    const float bandAngle = (hemisphere ? HalfPi : Pi) / static_cast<float>(height);
    std::vector<float> weights(_lookup.size());
    for (int j = 0; j < height; ++j) {
        // Row 0 has the largest angle, as in WarpSamples, where t = 1 - v. With 4 rows on the
        // sphere its centre is 3.5 * 45 = 157.5 degrees, with a sine of 0.383.
        const float theta = (static_cast<float>(height - j) - 0.5f) * bandAngle;
        const float rowFactor = std::sin(theta);
        for (int i = 0; i < width; ++i) {
            const size_t c = static_cast<size_t>(j) * static_cast<size_t>(width) + static_cast<size_t>(i);
            weights[c] = std::max(0.0f, _lookup[c].Intensity()) * rowFactor;
        }
    }
    const double total = _distribution.Build(weights.data(), width, height);
    const float f = hemisphere ? 2.0f : 1.0f;
    // Scales the weights so that their average over the cells is f * InvTwoPiSquared; a black
    // image gets zeros and no division by 0. The row's sine stays in these values, whereas
    // WarpSamples divides its density by the sine at the sample.
    const double scale = total > 0.0 ? f * width * static_cast<double>(height) * InvTwoPiSquared / total : 0.0;
    for (size_t c = 0; c < weights.size(); ++c) {
        cellDensities[c] = static_cast<float>(weights[c] * scale);
    }
    return true;
}

bool NewImportanceSamplerSphere::WarpSamples(int perRow, int rows, const Vector2f* in, bool weight,
                                             Vector3f* directions, Color3f* colors,
                                             float* densities) const
{
    const long long warped = _WarpCount(perRow, rows, in, directions, colors);
    if (warped < 0) {
        return false;
    }
    const size_t count = static_cast<size_t>(warped);
    const float f = _hemisphere ? 2.0f : 1.0f;
    for (size_t k = 0; k < count; ++k) {
        const auto s = _distribution.Invert((in[k].x + 1.0f) * 0.5f, (in[k].y + 1.0f) * 0.5f);
        // The angle runs against v: on the hemisphere v = 0 is the horizon and v = 1 the pole, the
        // reverse of ImportanceSamplerSphere.
        float t = 1.0f - s.v;
        if (_hemisphere) {
            t *= 0.5f;
        }
        const float theta = t * Pi;
        const float phi = TwoPi * s.u;
        const float cosTheta = std::cos(theta);
        const float sinTheta = std::sin(theta);
        directions[k] = Vector3f(std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta);
        const float cos2 = cosTheta * cosTheta;
        // At a pole the sine is 0, so the density is set to 0 and not divided; Weighted then
        // passes the colour on undivided.
        const float d = cos2 >= 1.0f ? 0.0f : s.density * f * InvTwoPiSquared / std::sqrt(1.0f - cos2);
        colors[k] = Weighted(_lookup[static_cast<size_t>(s.cell)], weight, d);
        if (densities != nullptr) {
            densities[k] = d;
        }
    }
    return true;
}

}
