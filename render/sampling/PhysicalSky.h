#pragma once

#include "core/Color.h"
#include "core/Vector.h"
#include "render/sampling/IImportanceSampler.h"

namespace Corvane {
class IBKTexImage2D;
}

namespace Corvane::Render {

class ImportanceSamplerSphere;
class PhysicalSky;

// Samples the sky of a PhysicalSky in proportion to its table's intensity and, when asked, the
// sun disc with a probability that follows the sun's share of the total power. Directions are
// z up, or y up ((x, y, z) -> (x, z, -y)) when the zenith axis is 1.
class PhysicalSkyImportanceSampler : public IImportanceSamplerDirColor
{
public:
    explicit PhysicalSkyImportanceSampler(PhysicalSky* sky);
    ~PhysicalSkyImportanceSampler() override;
    PhysicalSkyImportanceSampler(const PhysicalSkyImportanceSampler&) = delete;
    PhysicalSkyImportanceSampler& operator=(const PhysicalSkyImportanceSampler&) = delete;

    bool WarpSamples(int width, int height, const Vector2f* samples, bool divideByPdf,
                     Vector3f* dirs, Color3f* colors, float* pdfs) const override;

    // The probability that a sample goes to the sun disc; 0 when the sun is not sampled.
    float GetSunProbability() const;
    PhysicalSky* GetSky() const { return _sky; }
    int GetResolution() const { return _resolution; }
    const Color3f& GetSkySum() const { return _skySum; }
    const ImportanceSamplerSphere* GetSphereSampler() const { return _sphereSampler; }

private:
    friend class PhysicalSky;

    PhysicalSky* _sky;
    ImportanceSamplerSphere* _sphereSampler;
    bool _includeSun = false;
    int _resolution = 128;
    float _scale = 1.0f;
    Color3f _skySum;
    Color3f _solarRGB;
    Vector3f _sunDir;
    int _zenithAxis = 2;
    bool _keepSign = true;
};

// The analytic daylight model: the Perez sky-luminance distribution in CIE xyY with the zenith
// luminance and chromaticity of Preetham, Shirley and Smits (1999), and the sun's radiance from
// an extraterrestrial spectrum attenuated along its optical path (Rayleigh, aerosols, ozone,
// mixed gases, water vapour). Directions are unit vectors, z up. The horizon can be raised or
// lowered (horizonHeight, as a cosine) and blended into a ground colour below it.
class PhysicalSky
{
public:
    // Only the value 1 (y up) is told apart; it concerns the importance sampler's directions.
    enum ZenithAxis { ZenithAxisY = 1, ZenithAxisZ = 2 };

    void DeleteThis();

    void InitParams(const Vector3f& sunDir, float turbidity, float horizonHeight,
                    float horizonBlend, Color3f groundColor, float saturation, float warmth);
    void Shutdown();
    bool IsInitialized() const { return _bInitialized; }

    // True only with withSun and dir inside the sun disc, out then being the solar radiance.
    bool ComputeSkyColor(const Vector3f& dir, Color3f& out, bool withSun) const;
    // The same with the zenith values and Perez coefficients of another turbidity.
    bool ComputeSkyColor(const Vector3f& dir, float turbidity, Color3f& out, bool withSun) const;

    // A latitude-longitude image of the sky (row 0 at the zenith) times scale, in three float
    // channels.
    bool BakeToTexture(IBKTexImage2D* texture, int width, int height, float scale, bool,
                       ZenithAxis) const;

    bool GetPerezConstants_xyY(Color3f* out) const;
    Color3f GetZenithColor_xyY() const { return {_coefficients.zenithx, _coefficients.zenithy, _coefficients.zenithY}; }
    Color3f GetSolarRadiance_rgb() const { return _solarRGB; }
    // (X/Y, Z/Y, Y) of the solar spectrum, each over the sun's solid angle.
    Color3f GetSolarRadiance_xyY() const { return _solarRatios; }
    float GetSunAngularRadius() const;
    Vector3f GetSunDirection() const { return _sunDir; }
    float GetSunTheta() const { return _sunTheta; }
    Color3f GetGroundRadiance() const { return _groundRadiance; }

    IImportanceSamplerDirColor* GetImportanceSampler() const { return _importanceSampler; }
    bool UpdateImportanceSampler(float scale, bool includeSun, ZenithAxis zenithAxis, bool keepSign);

    static float GetSunSolidAngle();
    static float GetSunCosAngularRadius();

    // The horizon remap of a height z: the sky above horizonHeight fills [0, 1], the space below
    // it [-1, 0].
    float RemapHeight(float z) const;

private:
    friend PhysicalSky* CreateNewPhysicalSky();
    friend class PhysicalSkyImportanceSampler;

    struct Coefficients
    {
        float zenithY, zenithx, zenithy;
        float perezY[5], perezx[5], perezy[5];
    };

    PhysicalSky();
    ~PhysicalSky();
    PhysicalSky(const PhysicalSky&) = delete;
    PhysicalSky& operator=(const PhysicalSky&) = delete;

    Coefficients _Coefficients(float turbidity) const;
    float _Perez(const float* coefficients, float c, float gamma, float cosGamma, float zenithValue) const;
    void _ComputeColor(const Vector3f& dir, const Coefficients& k, const Color3f& ground, Color3f& out) const;
    void _ComputeSolar();

    float _horizonHeight = 0.0f;
    float _horizonBlend = 0.0f;
    float _turbidity = 2.5f;
    Vector3f _sunDir;
    Color3f _groundColor;
    float _saturation = 1.0f;
    float _warmth = 0.0f;
    bool _bInitialized = false;
    float _sunTheta = 0.0f;
    float _sunTheta2 = 0.0f;
    float _sunTheta3 = 0.0f;
    float _sunCosTheta = 1.0f;
    Color3f _groundRadiance;
    // The zenith values and distribution constants for the turbidity of the last InitParams.
    Coefficients _coefficients{};
    Color3f _solarRGB;
    Color3f _solarRatios;
    PhysicalSkyImportanceSampler* _importanceSampler = nullptr;
};

PhysicalSky* CreateNewPhysicalSky();

}
