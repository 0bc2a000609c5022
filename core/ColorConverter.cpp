/*
 * Derives the matrices between CIE XYZ and linear RGB from a display's primaries and white point,
 * and converts colours with them. ComputeXYZ_to_RGB_Matrix has to succeed first: until then both
 * matrices are zero and the conversions return black. The white it stores is the target towards
 * which XYZ_to_LinearRGB pulls colours with a negative channel. The transfer curves and the
 * integration of a spectrum read none of this state, so they work on a fresh object.
 */
#include "core/ColorConverter.h"

#include "core/CieTables.h"

#include <cmath>
#include <cstring>

namespace Corvane {

namespace {

Phosphors MakePhosphors(double rx, double ry, double gx, double gy, double bx, double by, double wx, double wy)
{
    return Phosphors{{rx, ry, 1.0 - rx - ry}, {gx, gy, 1.0 - gx - gy}, {bx, by, 1.0 - bx - by}, {wx, wy, 1.0 - wx - wy}};
}

// Inverts through the cofactors of the first row, which also give the determinant. The result is
// built in a local array, so out may be the same array as a, and out stays untouched when the
// determinant is exactly 0.
bool Invert3(const double a[3][3], double out[3][3])
{
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    if (det == 0.0) {
        return false;
    }
    double r[3][3];
    r[0][0] = c00 / det;
    r[1][0] = c01 / det;
    r[2][0] = c02 / det;
    r[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    r[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    r[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    r[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    r[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    r[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    std::memcpy(out, r, sizeof(r));
    return true;
}

void NormaliseTriple(double* t)
{
    const double sum = t[0] + t[1] + t[2];
    if (sum != 0.0) {
        t[0] /= sum;
        t[1] /= sum;
        t[2] /= sum;
    }
}

// gamma matters for RGB_GAMMA alone, and a method outside the enum returns the value unchanged.
// The sRGB curve is linear near black and a power above it: 0.001 gives 12.92 * 0.001 = 0.01292,
// and 0.5 gives about 0.735.
float Encode(float c, RGB_Methods method, float gamma)
{
    switch (method) {
    case RGB_SRGB:
        return c < 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 0.41666666f) - 0.055f;
    case RGB_GAMMA:
        return std::pow(c, 1.0f / gamma);
    }
    return c;
}

float Decode(float c, RGB_Methods method, float gamma)
{
    switch (method) {
    case RGB_SRGB:
        // The threshold is the encoded form of the one in Encode: 12.92 * 0.0031308 is about
        // 0.04045.
        return c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    case RGB_GAMMA:
        return std::pow(c, gamma);
    }
    return c;
}

}

const Phosphors& Get_sRGB_Phosphors()
{
    static const Phosphors p = MakePhosphors(0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329);
    return p;
}

const Phosphors& Get_NTSC_Phosphors()
{
    static const Phosphors p = MakePhosphors(0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.313, 0.329);
    return p;
}

ColorConverter::ColorConverter() : _xyzToRgb{}, _rgbToXyz{}, _phosphors{}, _white(0.0f, 0.0f, 0.0f) {}

// On failure the matrices and the stored white keep their former values, but _phosphors already
// holds the new ones.
bool ColorConverter::ComputeXYZ_to_RGB_Matrix(const Phosphors& phosphors)
{
    _phosphors = phosphors;
    NormaliseTriple(_phosphors.red);
    NormaliseTriple(_phosphors.green);
    NormaliseTriple(_phosphors.blue);
    NormaliseTriple(_phosphors.white);

    double p[3][3];
    std::memcpy(p[0], _phosphors.red, sizeof(p[0]));
    std::memcpy(p[1], _phosphors.green, sizeof(p[1]));
    std::memcpy(p[2], _phosphors.blue, sizeof(p[2]));
    double pInv[3][3];
    if (!Invert3(p, pInv)) {
        return false;
    }

    const double* w = _phosphors.white;
    // A white point with y = 0 cannot be scaled to Y = 1.
    if (w[1] == 0.0) {
        return false;
    }
    const double white[3] = {w[0] / w[1], 1.0, w[2] / w[1]};
    double rgbToXyz[3][3];
    for (int i = 0; i < 3; ++i) {
        // s is the amount of primary i needed for the three scaled primaries to add up to the
        // white. RGB (1, 1, 1) therefore maps to the white with Y = 1, for sRGB about (0.9505, 1,
        // 1.0891).
        const double s = white[0] * pInv[0][i] + white[1] * pInv[1][i] + white[2] * pInv[2][i];
        for (int j = 0; j < 3; ++j) {
            rgbToXyz[i][j] = s * p[i][j];
        }
    }
    double xyzToRgb[3][3];
    if (!Invert3(rgbToXyz, xyzToRgb)) {
        return false;
    }
    std::memcpy(_rgbToXyz, rgbToXyz, sizeof(_rgbToXyz));
    std::memcpy(_xyzToRgb, xyzToRgb, sizeof(_xyzToRgb));
    // Converted while the stored white is still black, so the gamut pull cannot use it.
    _white = Color3f(0.0f, 0.0f, 0.0f);
    // w sums to 1 instead of having Y = 1, so the result is a grey at the level of w[1], about
    // (0.329, 0.329, 0.329) for sRGB.
    _white = XYZ_to_LinearRGB(Color_CIE_XYZ(w[0], w[1], w[2]));
    return true;
}

// out must have room for nine doubles, written row by row.
void ColorConverter::GetRGB2XYZMat(double* out) const { std::memcpy(out, _rgbToXyz, sizeof(_rgbToXyz)); }

void ColorConverter::GetXYZ2RGBMat(double* out) const { std::memcpy(out, _xyzToRgb, sizeof(_xyzToRgb)); }

Color_CIE_XYZ ColorConverter::LinearRGB_to_XYZ(const Color3f& rgb) const
{
    const double c[3] = {rgb.r, rgb.g, rgb.b};
    Color_CIE_XYZ out;
    out.X = c[0] * _rgbToXyz[0][0] + c[1] * _rgbToXyz[1][0] + c[2] * _rgbToXyz[2][0];
    out.Y = c[0] * _rgbToXyz[0][1] + c[1] * _rgbToXyz[1][1] + c[2] * _rgbToXyz[2][1];
    out.Z = c[0] * _rgbToXyz[0][2] + c[1] * _rgbToXyz[1][2] + c[2] * _rgbToXyz[2][2];
    return out;
}

Color3f ColorConverter::XYZ_to_LinearRGB(const Color_CIE_XYZ& xyz) const
{
    Color3f c;
    c.r = static_cast<float>(xyz.X * _xyzToRgb[0][0] + xyz.Y * _xyzToRgb[1][0] + xyz.Z * _xyzToRgb[2][0]);
    c.g = static_cast<float>(xyz.X * _xyzToRgb[0][1] + xyz.Y * _xyzToRgb[1][1] + xyz.Z * _xyzToRgb[2][1]);
    c.b = static_cast<float>(xyz.X * _xyzToRgb[0][2] + xyz.Y * _xyzToRgb[1][2] + xyz.Z * _xyzToRgb[2][2]);
    if (c.r >= 0.0f && c.g >= 0.0f && c.b >= 0.0f) {
        return c;
    }
    float ck;
    float wk;
    if (c.r < c.g && c.r < c.b) {
        ck = c.r;
        wk = _white.r;
    } else if (c.g < c.r && c.g < c.b) {
        ck = c.g;
        wk = _white.g;
    } else {
        ck = c.b;
        wk = _white.b;
    }
    // k shrinks the distance from white just enough for the channel in ck to land on 0. With a
    // white of 0.329 and ck = -0.1, k is 0.329 / 0.429, about 0.767, and a channel of 0.5 becomes
    // about 0.460.
    const float k = static_cast<float>(wk / (wk - ck));
    c.r = (c.r - _white.r) * k + _white.r;
    c.g = (c.g - _white.g) * k + _white.g;
    c.b = (c.b - _white.b) * k + _white.b;
    return c;
}

Color3f ColorConverter::LinRGB_to_nonLinRGB(const Color3f& rgb, RGB_Methods method, float gamma) const
{
    return {Encode(rgb.r, method, gamma), Encode(rgb.g, method, gamma), Encode(rgb.b, method, gamma)};
}

Color3f ColorConverter::nonLinRGB_to_LinRGB(const Color3f& rgb, RGB_Methods method, float gamma) const
{
    return {Decode(rgb.r, method, gamma), Decode(rgb.g, method, gamma), Decode(rgb.b, method, gamma)};
}

Color_CIE_XYZ ColorConverter::SpectrumToXYZ(const SpectrumUniform& spectrum, COLOR_MATCH_PROFILE profile) const
{
    const bool standard = profile == CIE_1931_2DEG;
    const float* xBar = standard ? Cie::Observer1931X : Cie::Observer1964X;
    const float* yBar = standard ? Cie::Observer1931Y : Cie::Observer1964Y;
    const float* zBar = standard ? Cie::Observer1931Z : Cie::Observer1964Z;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    int i = 0;
    // Samples 380, 385 and so on up to 775, at most 80 in all, with the table index moving in
    // step; the second condition keeps i inside the tables.
    for (float w = 380.0f; w < 780.0f && i < Cie::CieTableSize; w += 5.0f, ++i) {
        const float s = spectrum.GetInterpolated(w);
        x += s * xBar[i];
        y += s * yBar[i];
        z += s * zBar[i];
    }
    constexpr float Efficacy = 683.002f;
    return {x * 5.0 * Efficacy, y * 5.0 * Efficacy, z * 5.0 * Efficacy};
}

}
