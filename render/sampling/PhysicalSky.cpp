/*
 * Computes the colour of a daylight sky, its ground and its sun from a sun direction and a
 * turbidity, and draws directions from the result. InitParams must run first: it derives the sun
 * angles, then the sky coefficients, then the solar and ground colours, each step reading what
 * earlier ones stored. Colour queries only read that state; baking an image and filling the
 * importance table loop over the same query with the sun left out. UpdateImportanceSampler copies
 * the current values into the sampler, and WarpSamples works from that copy, splitting its samples
 * between sun and sky by power.
 */
#include "render/sampling/PhysicalSky.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "core/Assert.h"
#include "render/sampling/SamplingConstants.h"
#include "core/ColorConverter.h"
#include "core/Matrix.h"
#include "core/PointMapper.h"
#include "core/Spectrum.h"
#include "render/sampling/ImportanceSamplerSphere.h"
#include "render/sampling/MTRand.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace Corvane::Render {

namespace {


// The sun's radius and distance in millions of kilometres.
constexpr float SunRadius = 0.696f;
constexpr float SunDistance = 149.6f;

struct SunConstants
{
    // Radians across the whole disc: 2 * atan(0.696 / 149.6) is about 0.0093, or 0.53 degrees.
    float angularDiameter;
    // Compared with dot products of unit vectors: a direction is on the disc when its cosine to
    // the sun is at least this.
    float cosAngularRadius;
    float discArea;
    // Steradians, about 6.8e-5: an area of 1.522 as a share of the sphere, times 4 pi.
    float solidAngle;
};

const SunConstants& Sun()
{
    // C++ runs this initialisation once, even when several threads arrive together.
    static const SunConstants constants = [] {
        SunConstants c{};
        c.angularDiameter = 2.0f * std::atan(SunRadius / SunDistance);
        c.cosAngularRadius = std::cos(c.angularDiameter * 0.5f);
        c.discArea = Pi * SunRadius * SunRadius;
        // 281237.4 is 4 pi 149.6^2, the sphere at the sun's distance.
        c.solidAngle = c.discArea * 12.566371f / 281237.4f;
        return c;
    }();
    return constants;
}

// Absorption coefficients of ozone, mixed gases and water vapour, and the extraterrestrial
// solar spectrum, 350 to 800 nm in 5 nm steps.
constexpr float OzoneWavelengths[64] = {
    300, 305, 310, 315, 320, 325, 330, 335, 340, 345, 350, 355,
    445, 450, 455, 460, 465, 470, 475, 480, 485, 490, 495, 500, 505, 510, 515, 520, 525, 530, 535,
    540, 545, 550, 555, 560, 565, 570, 575, 580, 585, 590, 595, 600, 605, 610,
    620, 630, 640, 650, 660, 670, 680, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790};
// Paired by index with the wavelengths above, so an entry added to one array needs its partner in
// the other. The steps are uneven: 355 nm is followed directly by 445 nm.
constexpr float OzoneAmplitudes[64] = {
    10, 4.8f, 2.7f, 1.35f, 0.8f, 0.38f, 0.16f, 0.075f, 0.04f, 0.019f, 0.007f, 0,
    0.003f, 0.003f, 0.004f, 0.006f, 0.008f, 0.009f, 0.012f, 0.014f, 0.017f, 0.021f, 0.025f, 0.03f,
    0.035f, 0.04f, 0.045f, 0.048f, 0.057f, 0.063f, 0.07f, 0.075f, 0.08f, 0.085f, 0.095f, 0.103f,
    0.11f, 0.12f, 0.122f, 0.12f, 0.118f, 0.115f, 0.12f, 0.125f, 0.13f, 0.12f,
    0.105f, 0.09f, 0.079f, 0.067f, 0.057f, 0.048f, 0.036f, 0.028f, 0.023f, 0.018f, 0.014f, 0.011f,
    0.01f, 0.009f, 0.007f, 0.004f, 0, 0};
constexpr float GasWavelengths[4] = {759, 760, 770, 771};
constexpr float GasAmplitudes[4] = {0, 3.0f, 0.21f, 0};
constexpr float WaterWavelengths[13] = {689, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790, 800};
constexpr float WaterAmplitudes[13] = {0, 0.016f, 0.024f, 0.0125f, 1, 0.87f, 0.061f, 0.001f,
                                       0.00001f, 0.00001f, 0.0006f, 0.0175f, 0.036f};
// Both ends count: (800 - 350) / 5 + 1 = 91.
constexpr int SolarCount = 91;
constexpr float SolarAmplitudes[SolarCount] = {
    0.95795f, 1.1025f, 0.95006f, 1.0956f, 1.2197f, 0.98939f, 1.2184f, 0.93127f, 1.1703f, 0.98849f,
    1.6004f, 1.6958f, 1.7223f, 1.797f, 1.757f, 1.7179f, 1.5327f, 1.7342f, 1.8044f, 1.9489f,
    2.051f, 2.0442f, 2.074f, 2.06f, 2.0282f, 2.0725f, 2.103f, 1.9886f, 1.9488f, 2.0008f,
    1.9669f, 1.9559f, 1.96f, 1.8789f, 1.8403f, 1.8926f, 1.9116f, 1.9236f, 1.8961f, 1.8902f,
    1.8926f, 1.8763f, 1.8487f, 1.8432f, 1.8465f, 1.8492f, 1.8436f, 1.8188f, 1.7923f, 1.7813f,
    1.7744f, 1.7532f, 1.7195f, 1.6973f, 1.6749f, 1.6634f, 1.6458f, 1.6311f, 1.6161f, 1.5869f,
    1.5603f, 1.5367f, 1.5255f, 1.5244f, 1.5207f, 1.5077f, 1.4904f, 1.4721f, 1.4527f, 1.4324f,
    1.4124f, 1.3929f, 1.3727f, 1.3624f, 1.3417f, 1.3228f, 1.3132f, 1.2954f, 1.2776f, 1.2694f,
    1.2546f, 1.2385f, 1.2301f, 1.212f, 1.2032f, 1.1869f, 1.1783f, 1.1609f, 1.1513f, 1.1414f,
    1.1227f};

// The solar spectral radiance after the atmosphere, for a sun at zenith angle theta.
SpectrumUniform SolarSpectrum(float theta, float turbidity)
{
    // Zeroed first, so a sun at or below the horizon yields a black spectrum without entering the
    // formulas.
    float values[SolarCount] = {};
    if (theta < HalfPi) {
        // These tables are built by the first call with the sun above the horizon and reused by
        // later ones.
        static const SpectrumIrregular ozone(64, OzoneWavelengths, OzoneAmplitudes);
        static const SpectrumIrregular gas(4, GasWavelengths, GasAmplitudes);
        static const SpectrumIrregular water(13, WaterWavelengths, WaterAmplitudes);
        static const SpectrumUniform solar(350.0f, 800.0f, SolarCount, SolarAmplitudes);
        // Relative air mass along the path to the sun: about 1 at the zenith and about 36.5 near
        // 90 degrees. The base of the power is in degrees and stays positive because theta is
        // below 90 here.
        const float m = 1.0f / (std::cos(theta) +
                                0.15f * std::pow(93.885f - theta * 180.0f / Pi, -1.253f));
        // Haze grows linearly with turbidity: 1 gives almost nothing (0.0002), 2 gives about
        // 0.046.
        const float beta = 0.04608366f * turbidity - 0.04586026f;
        for (int i = 0; i < SolarCount; ++i) {
            const float lambda = 350.0f + 5.0f * static_cast<float>(i);
            // The scattering formulas below take micrometres, while the table lookups keep
            // nanometres.
            const float mu = lambda / 1000.0f;
            // Scattering by air takes most from short waves: at m = 1 about 0.69 is left at 400 nm
            // and 0.96 at 700 nm, which reddens a low sun as m grows.
            const float tauR = std::exp(-0.008735f * m * std::pow(mu, -4.08f));
            const float tauA = std::exp(-beta * m * std::pow(mu, -1.3f));
            const float tauO = std::exp(-0.35f * m * ozone.GetInterpolated(lambda));
            const float kg = gas.GetInterpolated(lambda);
            const float tauG = std::exp(-1.41f * kg * m / std::pow(1.0f + 118.93f * kg * m, 0.45f));
            const float kw = water.GetInterpolated(lambda);
            // The factor 2 on the water coefficient stands both above and below the fraction bar,
            // so a change must be made in both places.
            const float tauW = std::exp(-0.2385f * 2.0f * kw * m / std::pow(1.0f + 20.07f * 2.0f * kw * m, 0.45f));
            values[i] = solar.GetInterpolated(lambda) * tauR * tauA * tauO * tauG * tauW;
        }
    }
    return SpectrumUniform(350.0f, 800.0f, SolarCount, values);
}

Color3f Scaled(const Color3f& c, float s) { return {c.r * s, c.g * s, c.b * s}; }

}

float PhysicalSky::GetSunSolidAngle() { return Sun().solidAngle; }

float PhysicalSky::GetSunCosAngularRadius() { return Sun().cosAngularRadius; }

float PhysicalSky::GetSunAngularRadius() const { return Sun().angularDiameter * 0.5f; }

// Returns null when the allocation fails. The caller owns the object and ends it with DeleteThis.
PhysicalSky* CreateNewPhysicalSky() { return new (std::nothrow) PhysicalSky(); }

// The sampler may be null after a failed allocation; UpdateImportanceSampler then reports false
// while colour queries still work.
PhysicalSky::PhysicalSky()
    : _importanceSampler(new (std::nothrow) PhysicalSkyImportanceSampler(this))
{
}

PhysicalSky::~PhysicalSky() { delete _importanceSampler; }

// The object must come from new, and nothing may touch it after this call.
void PhysicalSky::DeleteThis() { delete this; }

// Stretches heights so that the horizon lands on 0 while the zenith and nadir stay at 1 and -1.
// With a horizon at 0.2, z = 0.6 becomes 1 - 0.4 / 0.8 = 0.5 and z = -0.4 becomes 0.6 / 1.2 - 1 =
// -0.5.
float PhysicalSky::RemapHeight(float z) const
{
    const float h = _horizonHeight;
    // The second test prevents a division by zero when the horizon is at 1 and rounding has pushed
    // z just above it.
    if (z > h && h < 1.0f) {
        return 1.0f - (1.0f - z) / (1.0f - h);
    }
    // A horizon at -1 leaves nothing below it but the nadir itself.
    if (!(h + 1.0f > 0.0f)) {
        return -1.0f;
    }
    return (z + 1.0f) / (h + 1.0f) - 1.0f;
}

void PhysicalSky::InitParams(const Vector3f& sunDir, float turbidity, float horizonHeight,
                             float horizonBlend, Color3f groundColor, float saturation, float warmth)
{
    // Stored as given. It has to be a unit vector, because later dot products with it are read as
    // cosines.
    _sunDir = sunDir;
    _turbidity = turbidity;
    // NaN needs its own test, since clamp would hand it through unchanged.
    _horizonHeight = std::isnan(horizonHeight) ? 0.0f : std::clamp(horizonHeight, -1.0f, 1.0f);
    // Written as a positive comparison so that NaN, like a negative value, ends up as 0; the
    // saturation below does the same.
    _horizonBlend = horizonBlend > 0.0f ? std::min(horizonBlend, 1.0f) : 0.0f;
    _groundColor = groundColor;
    _saturation = saturation > 0.0f ? saturation : 0.0f;
    _warmth = warmth;

    // The sun's height is remapped just like the view heights, so the sun angle used by the
    // formulas is measured against the moved horizon.
    _sunCosTheta = RemapHeight(sunDir.z);
    _sunTheta = std::acos(std::clamp(_sunCosTheta, -1.0f, 1.0f));
    _sunTheta2 = _sunTheta * _sunTheta;
    _sunTheta3 = _sunTheta2 * _sunTheta;

    // Reads the sun angle and its powers, so it must follow them; the ground radiance below in
    // turn needs its zenith luminance.
    _coefficients = _Coefficients(turbidity);

    _ComputeSolar();
    _groundRadiance = Scaled(_groundColor, _coefficients.zenithY);
    _bInitialized = true;
}

void PhysicalSky::_ComputeSolar()
{
    const ColorConverter converter;
    const Color_CIE_XYZ xyz = converter.SpectrumToXYZ(SolarSpectrum(_sunTheta, _turbidity), CIE_1964_10DEG);
    const double omega = Sun().solidAngle;
    // A sun below the horizon has no spectrum; its ratios are 0 rather than 0 / 0.
    if (xyz.Y > 0.0) {
        // Not an ordinary colour: the channels hold X / Y, Z / Y and Y in that order, each divided
        // by the solid angle.
        _solarRatios = Color3f(static_cast<float>(xyz.X / xyz.Y / omega), static_cast<float>(xyz.Z / xyz.Y / omega),
                               static_cast<float>(xyz.Y / omega));
    } else {
        _solarRatios = Color3f();
    }
    // Dividing by about 6.8e-5 raises the values some 14,700 times, concentrating the sun's light
    // into its small disc. The channels hold XYZ until the conversion below.
    _solarRGB = Color3f(static_cast<float>(xyz.X / omega), static_cast<float>(xyz.Y / omega),
                        static_cast<float>(xyz.Z / omega));
    _solarRGB.XYZToRGB();
}

// Evaluates the zenith values and the five distribution coefficients for turbidity T at the stored
// sun angle. T is a parameter so that a query can try another turbidity without altering the
// object.
PhysicalSky::Coefficients PhysicalSky::_Coefficients(float T) const
{
    Coefficients k{};
    const float t = _sunTheta;
    const float t2 = _sunTheta2;
    const float t3 = _sunTheta3;
    const float chi = (0.44444445f - T / 120.0f) * (Pi - 2.0f * t);
    // The factor 1000 is already contained in 2419.2, so a change of unit must touch both. For T =
    // 3 and the sun at the zenith, chi is about 1.318 and the result about 29,500.
    k.zenithY = ((4.0453f * T - 4.971f) * std::tan(chi) - 0.2155f * T) * 1000.0f + 2419.2f;
    k.zenithx = T * T * (0.00165f * t3 - 0.00375f * t2 + 0.00208f * t) +
                T * (-0.02902f * t3 + 0.06377f * t2 - 0.03202f * t + 0.00394f) +
                (0.11693f * t3 - 0.21196f * t2 + 0.06052f * t + 0.25885f);
    k.zenithy = T * T * (0.00275f * t3 - 0.0061f * t2 + 0.00316f * t) +
                T * (-0.04214f * t3 + 0.0897f * t2 - 0.04153f * t + 0.00515f) +
                (0.15346f * t3 - 0.26756f * t2 + 0.0669f * t + 0.26688f);
    const float perezY[5] = {0.17872f * T - 1.46303f, 0.42749f - 0.3554f * T, 5.32505f - 0.02266f * T,
                             0.12064f * T - 2.57705f, 0.37027f - 0.06696f * T};
    const float perezx[5] = {-0.01925f * T - 0.25922f, 0.00081f - 0.06651f * T, 0.21247f - 0.00041f * T,
                             -0.06409f * T - 0.89887f, 0.04517f - 0.00325f * T};
    const float perezy[5] = {-0.01669f * T - 0.26078f, 0.00921f - 0.09495f * T, 0.21023f - 0.00792f * T,
                             -0.04405f * T - 1.65369f, 0.05291f - 0.01092f * T};
    std::copy(perezY, perezY + 5, k.perezY);
    std::copy(perezx, perezx + 5, k.perezx);
    std::copy(perezy, perezy + 5, k.perezy);
    return k;
}

// Scales the zenith value by the distribution towards the view over the distribution at the
// zenith. With the horizon at 0, looking straight up gives c = 1 and gamma equal to the sun angle,
// so both products match and zenithValue comes back. The view height c must be above 0 because B
// is divided by it.
float PhysicalSky::_Perez(const float* p, float c, float gamma, float cosGamma, float zenithValue) const
{
    const float A = p[0], B = p[1], C = p[2], D = p[3], E = p[4];
    const float numerator = (1.0f + C * std::exp(D * gamma) + E * cosGamma * cosGamma) *
                            (1.0f + A * std::exp(B / c));
    const float denominator = (1.0f + C * std::exp(D * _sunTheta) + E * _sunCosTheta * _sunCosTheta) *
                              (1.0f + A * std::exp(B));
    return zenithValue * numerator / denominator;
}

void PhysicalSky::_ComputeColor(const Vector3f& dir, const Coefficients& k, const Color3f& ground,
                                Color3f& out) const
{
    // Taken between the true directions, not the remapped ones, so the glow stays around the sun
    // wherever the horizon is. The clamp keeps rounding from pushing acos out of its domain.
    const float cosGamma = std::clamp(dir.DotProd(_sunDir), -1.0f, 1.0f);
    const float gamma = std::acos(cosGamma);
    const float z = RemapHeight(dir.z);
    out = Color3f();
    // A height of exactly 0 with no blend belongs to the sky, so every direction gets a colour.
    if (z > -_horizonBlend || z == 0.0f) {
        // The floor avoids dividing by zero and gives the blend band below the horizon the colour
        // found just above it.
        const float c = std::max(z, 0.001f);
        // Evaluated first because the conversion divides by it; a zero, negative or NaN result
        // leaves the sky black.
        const float y = _Perez(k.perezy, c, gamma, cosGamma, k.zenithy);
        if (y > 0.0f) {
            const float x = _Perez(k.perezx, c, gamma, cosGamma, k.zenithx);
            const float Y = _Perez(k.perezY, c, gamma, cosGamma, k.zenithY);
            // Turns chromaticity and luminance into XYZ: x = y = 1/3 gives X = Y = Z.
            out = Color3f(x / y * Y, Y, (1.0f - x - y) / y * Y);
            out.XYZToRGB();
            for (float* channel : {&out.r, &out.g, &out.b}) {
                // The negated test also catches NaN, which a plain check for less than 0 would let
                // through.
                if (!(*channel >= 0.0f)) {
                    *channel = 0.0f;
                }
            }
        }
    }
    if (z < 0.0f) {
        // Passing this test with z below 0 implies a blend width above 0, so the division is
        // defined.
        if (z > -_horizonBlend) {
            const float t = z / -_horizonBlend;
            // Smooth step from sky to ground, level at both ends. With a blend of 0.1, z = -0.025
            // gives t = 0.25 and a ground share of 0.156, while z = -0.05 gives exactly half.
            const float s = (3.0f - 2.0f * t) * t * t;
            out = Color3f(s * ground.r + (1.0f - s) * out.r, s * ground.g + (1.0f - s) * out.g,
                          s * ground.b + (1.0f - s) * out.b);
        } else {
            out = ground;
        }
    }
    if (_saturation != 1.0f) {
        out.SaturationLum(_saturation);
    }
    // Shifts the balance between red and blue, for the ground as well as the sky: 0.1 makes red
    // 1.1 times and blue 0.9 times as strong. Both factors stay non-negative only for values from
    // -1 to 1.
    if (_warmth != 0.0f) {
        out.r *= 1.0f + _warmth;
        out.b *= 1.0f - _warmth;
    }
}

// Returns true only when the direction, which must be a unit vector, hits the sun's disc. The disc
// is tested before sky and ground, and its colour skips the saturation and warmth adjustments.
bool PhysicalSky::ComputeSkyColor(const Vector3f& dir, Color3f& out, bool withSun) const
{
    if (withSun && dir.DotProd(_sunDir) >= Sun().cosAngularRadius) {
        out = _solarRGB;
        return true;
    }
    _ComputeColor(dir, _coefficients, _groundRadiance, out);
    return false;
}

// The given turbidity applies to sky and ground only; the disc keeps the colour computed by
// InitParams. The coefficients are worked out anew on each call that misses the disc, so the
// overload without turbidity is cheaper in loops.
bool PhysicalSky::ComputeSkyColor(const Vector3f& dir, float turbidity, Color3f& out, bool withSun) const
{
    if (withSun && dir.DotProd(_sunDir) >= Sun().cosAngularRadius) {
        out = _solarRGB;
        return true;
    }
    const Coefficients k = _Coefficients(turbidity);
    _ComputeColor(dir, k, Scaled(_groundColor, k.zenithY), out);
    return false;
}

// Needs room for five entries. Each packs one coefficient for x, y and Y into r, g and b.
bool PhysicalSky::GetPerezConstants_xyY(Color3f* out) const
{
    for (int i = 0; i < 5; ++i) {
        out[i] = Color3f(_coefficients.perezx[i], _coefficients.perezy[i], _coefficients.perezY[i]);
    }
    return true;
}

void PhysicalSky::Shutdown()
{
    if (_importanceSampler != nullptr) {
        _importanceSampler->_sphereSampler->Shutdown();
    }
    // UpdateImportanceSampler asserts this flag, so InitParams has to run again before the next
    // update.
    _bInitialized = false;
}

bool PhysicalSky::BakeToTexture(IBKTexImage2D* texture, int width, int height, float scale, bool,
                                ZenithAxis) const
{
    if (texture == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    std::vector<Color3f> image(static_cast<size_t>(width) * static_cast<size_t>(height));
    size_t texel = 0;
    for (int i = 0; i < height; ++i) {
        // Rows are equal steps of polar angle sampled at their centres, starting near +Z: a height
        // of 2 gives 45 and 135 degrees.
        const float theta = (static_cast<float>(i) + 0.5f) / static_cast<float>(height) * Pi;
        const float z = std::cos(theta);
        const float rho = std::sin(theta);
        for (int j = 0; j < width; ++j, ++texel) {
            // The azimuth falls as the column rises: a width of 4 starts at 315 degrees. An
            // azimuth of 0 points along -Y.
            const float phi = (1.0f - (static_cast<float>(j) + 0.5f) / static_cast<float>(width)) * TwoPi;
            Color3f colour;
            ComputeSkyColor(Vector3f(std::sin(phi) * rho, -std::cos(phi) * rho, z), colour, false);
            image[texel] = Scaled(colour, scale);
        }
    }
    return texture->SetImage(width, height, IBKTexImage::kTF_RGB32F, 0x2901, 0x2703, 0x2601,
                             image.data(), false);
}

// Copies the parameters into the sampler and rebuilds its table. Call it again after InitParams,
// or sampling goes on with the old sky. When the table cannot be built it returns false, with the
// copied parameters already replaced.
bool PhysicalSky::UpdateImportanceSampler(float scale, bool includeSun, ZenithAxis zenithAxis,
                                          bool keepSign)
{
    if (_importanceSampler == nullptr || _importanceSampler->_sphereSampler == nullptr) {
        return false;
    }
    CORVANE_ASSERT(_bInitialized, "Physical sky is being used before initialized");
    PhysicalSkyImportanceSampler& sampler = *_importanceSampler;
    sampler._scale = scale;
    sampler._includeSun = includeSun;
    sampler._solarRGB = _solarRGB;
    sampler._sunDir = _sunDir;
    sampler._zenithAxis = zenithAxis;
    sampler._keepSign = keepSign;

    const int n = sampler._resolution;
    std::vector<Color3f> table(static_cast<size_t>(n) * static_cast<size_t>(n));
    // Summed in double, since adding many small floats to a large total would lose digits.
    double sum[3] = {0.0, 0.0, 0.0};
    size_t cell = 0;
    for (int i = 0; i < n; ++i) {
        // Rows are equal steps of z, not of angle, so every cell covers the same solid angle and a
        // plain mean is a mean over the sphere. Four rows would lie at 0.75, 0.25, -0.25 and
        // -0.75.
        const float z = 1.0f - (static_cast<float>(i) + 0.5f) * 2.0f / static_cast<float>(n);
        const float rho = std::sqrt(std::max(0.0f, 1.0f - z * z));
        for (int j = 0; j < n; ++j, ++cell) {
            const float phi = (1.0f - (static_cast<float>(j) + 0.5f) / static_cast<float>(n)) * TwoPi;
            Color3f colour;
            // The sun is left out because WarpSamples draws it separately.
            ComputeSkyColor(Vector3f(std::sin(phi) * rho, -std::cos(phi) * rho, z), colour, false);
            table[cell] = Scaled(colour, scale);
            sum[0] += table[cell].r;
            sum[1] += table[cell].g;
            sum[2] += table[cell].b;
        }
    }
    // The scale is already included here, so GetSunProbability applies it to the sun alone.
    sampler._skySum = Color3f(static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2]));
    if (!sampler._sphereSampler->Init(n, n, table.data(), false, n, n, ImageVerticalAxisLinearZ)) {
        return false;
    }
    // The table itself is Z-up in both cases; WarpSamples makes the matching axis change for the
    // sun directions it builds.
    sampler._sphereSampler->SetCoordinateSystem(zenithAxis == ZenithAxisY
                                                    ? ImportanceSamplerSphere::CoordinateSystemYUp
                                                    : ImportanceSamplerSphere::CoordinateSystemZUp);
    return true;
}

// The sky is only pointed to, while the sphere sampler is owned and deleted with this object; it
// is null when its allocation fails.
PhysicalSkyImportanceSampler::PhysicalSkyImportanceSampler(PhysicalSky* sky)
    : _sky(sky), _sphereSampler(new (std::nothrow) ImportanceSamplerSphere())
{
}

PhysicalSkyImportanceSampler::~PhysicalSkyImportanceSampler() { delete _sphereSampler; }

// The sun's share of the total power, which is also the chance that a sample goes to the sun:
// powers of 1 for the sun and 3 for the sky give 0.25.
float PhysicalSkyImportanceSampler::GetSunProbability() const
{
    if (!_includeSun || _scale == 0.0f) {
        return 0.0f;
    }
    const float omega = PhysicalSky::GetSunSolidAngle();
    const float skyPower = _skySum.Intensity() / static_cast<float>(_resolution * _resolution) * (TwoPi - omega);
    const float sunPower = _solarRGB.Intensity() * _scale * omega;
    const float p = sunPower / (sunPower + skyPower);
    // Shares below 0.001 become exactly 0, which sends WarpSamples down its path without a sun.
    // NaN from two zero powers fails the comparison and ends there too.
    return p >= 0.001f ? p : 0.0f;
}

bool PhysicalSkyImportanceSampler::WarpSamples(int width, int height, const Vector2f* samples,
                                               bool divideByPdf, Vector3f* dirs, Color3f* colors,
                                               float* pdfs) const
{
    if (_sphereSampler == nullptr || width < 0 || height < 0) {
        return false;
    }
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    const float p = GetSunProbability();
    if (p == 0.0f) {
        if (!_sphereSampler->WarpSamples(width, height, samples, divideByPdf, dirs, colors, pdfs)) {
            return false;
        }
        // Red changes sign on the same condition here and in the mixed path below, so the sphere
        // sampler's colours come out alike on both. Sun colours are never flipped.
        if (!_keepSign) {
            for (size_t k = 0; k < n; ++k) {
                colors[k].r = -colors[k].r;
            }
        }
        return true;
    }
    if (samples == nullptr || dirs == nullptr || colors == nullptr) {
        return false;
    }
    const float omega = PhysicalSky::GetSunSolidAngle();
    // Density relative to a uniform hemisphere: the disc is about 1/92,400 of it, so p = 0.5 gives
    // about 46,200. It cannot be 0 here, which permits the division below.
    const float sunPdf = p / (omega / TwoPi);
    Color3f sunColor = Scaled(_solarRGB, _scale);
    if (divideByPdf) {
        sunColor = Scaled(sunColor, 1.0f / sunPdf);
    }
    // Sky results go to scratch arrays because a later row may read an earlier one: written
    // straight into the outputs, a sun sample in row 0 would destroy the sky result that row 1
    // takes. It also lets pdfs be null.
    std::vector<Vector3f> skyDirs(n);
    std::vector<Color3f> skyColors(n);
    std::vector<float> skyPdfs(n);
    if (!_sphereSampler->WarpSamples(width, height, samples, divideByPdf, skyDirs.data(),
                                     skyColors.data(), skyPdfs.data())) {
        return false;
    }
    Matrix34f rotation;
    rotation.AlignToVector(_sunDir);
    // Radius of the disc on a plane at distance 1, about 0.00465.
    const float tanRadius = SunRadius / SunDistance;
    // The fixed seed repeats the same choices between sun and sky on every call with the same size
    // and probability.
    MTRand rng(0xC381D520u);
    // Sun samples drawn so far in each column; the count never exceeds the current row, so both
    // row indices below stay in range.
    std::vector<int> sunCount(static_cast<size_t>(width), 0);
    for (int r = 0; r < height; ++r) {
        for (int i = 0; i < width; ++i) {
            const size_t k = static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(i);
            int& counter = sunCount[static_cast<size_t>(i)];
            // Lies in [0, 1), so a probability of 1 always picks the sun.
            const double u = static_cast<double>(rng.RandInt()) * (1.0 / 4294967296.0);
            // With four rows drawn as sun, sky, sun, sky, the sun samples use input rows 3 and 2
            // and the sky samples use sphere rows 0 and 1.
            if (p > u) {
                // Sun samples take the column's inputs from its last row upwards and sky samples
                // the sphere results from its first row down, so no input serves twice.
                Vector2f d = samples[static_cast<size_t>(i) + static_cast<size_t>(width) * static_cast<size_t>(height - 1 - counter)];
                PointMapper::MapDiscConcentric(&d, 1, 0.0f);
                const Vector3f local = Vector3f(d.x * tanRadius, d.y * tanRadius, 1.0f).Normalized();
                // Weights the rows of the rotation by the local components, so the disc's centre
                // (0, 0, 1) becomes its third row.
                Vector3f dir(local.x * rotation.m[0][0] + local.y * rotation.m[1][0] + local.z * rotation.m[2][0],
                             local.x * rotation.m[0][1] + local.y * rotation.m[1][1] + local.z * rotation.m[2][1],
                             local.x * rotation.m[0][2] + local.y * rotation.m[1][2] + local.z * rotation.m[2][2]);
                // Turns Z-up into Y-up: (0, 0, 1) becomes (0, 1, 0).
                if (_zenithAxis == PhysicalSky::ZenithAxisY) {
                    dir = Vector3f(dir.x, dir.z, -dir.y);
                }
                dirs[k] = dir;
                colors[k] = sunColor;
                if (pdfs != nullptr) {
                    pdfs[k] = sunPdf;
                }
                // Raised only after the input row was chosen, so the column's first sun sample
                // takes the last row.
                ++counter;
            } else {
                const size_t m = static_cast<size_t>(i) + static_cast<size_t>(r - counter) * static_cast<size_t>(width);
                dirs[k] = skyDirs[m];
                colors[k] = skyColors[m];
                if (!_keepSign) {
                    colors[k].r = -colors[k].r;
                }
                if (pdfs != nullptr) {
                    pdfs[k] = skyPdfs[m];
                }
            }
        }
    }
    return true;
}

}
