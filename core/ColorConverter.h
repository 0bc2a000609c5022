#pragma once

#include "core/Color.h"
#include "core/Spectrum.h"

namespace Corvane {

// Chromaticities (x, y, z) of a display's red, green and blue primaries and of its white point.
struct Phosphors
{
    double red[3];
    double green[3];
    double blue[3];
    double white[3];
};

enum RGB_Methods { RGB_SRGB = 0, RGB_GAMMA = 1 };

// Any value other than CIE_1931_2DEG selects the 10-degree observer.
enum COLOR_MATCH_PROFILE { CIE_1931_2DEG = 0, CIE_1964_10DEG = 1 };

const Phosphors& Get_sRGB_Phosphors();
const Phosphors& Get_NTSC_Phosphors();

// Derives a display's XYZ/RGB matrices from its primaries. Both matrices are row-major and apply
// to row vectors: rgb = xyz * M and xyz = rgb * N, so row i of N is the XYZ of primary i.
class ColorConverter
{
public:
    ColorConverter();
    ~ColorConverter() {}

    bool ComputeXYZ_to_RGB_Matrix(const Phosphors& phosphors);
    void GetRGB2XYZMat(double* out) const;
    void GetXYZ2RGBMat(double* out) const;

    Color_CIE_XYZ LinearRGB_to_XYZ(const Color3f& rgb) const;
    // Out-of-gamut colours are pulled towards the white point until the lowest channel is 0.
    Color3f XYZ_to_LinearRGB(const Color_CIE_XYZ& xyz) const;
    Color3f LinRGB_to_nonLinRGB(const Color3f& rgb, RGB_Methods method, float gamma) const;
    Color3f nonLinRGB_to_LinRGB(const Color3f& rgb, RGB_Methods method, float gamma) const;
    Color_CIE_XYZ SpectrumToXYZ(const SpectrumUniform& spectrum, COLOR_MATCH_PROFILE profile) const;

    const Color3f& GetWhitePoint() const { return _white; }

protected:
    double _xyzToRgb[3][3];
    double _rgbToXyz[3][3];
    Phosphors _phosphors;
    Color3f _white;
};

}
