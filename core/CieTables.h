/*
 * Declares the spectral tables together with the one sampling grid they share, so the same index
 * means the same wavelength in each of them.
 */
#pragma once

// The library's spectral data tables: 80 samples each, 380 to 775 nm in 5 nm steps.
namespace Corvane::Cie {

constexpr int CieTableSize = 80;
// Entry i belongs to 380 + 5 * i nm: 550 nm is index 34.
constexpr float CieTableFirstWavelength = 380.0f;
constexpr float CieTableStep = 5.0f;

extern const float DaylightS0[CieTableSize];
extern const float DaylightS1[CieTableSize];
extern const float DaylightS2[CieTableSize];
extern const float Observer1931X[CieTableSize];
extern const float Observer1931Y[CieTableSize];
extern const float Observer1931Z[CieTableSize];
extern const float Observer1964X[CieTableSize];
extern const float Observer1964Y[CieTableSize];
extern const float Observer1964Z[CieTableSize];
extern const float IlluminantA[CieTableSize];
extern const float IlluminantB[CieTableSize];
extern const float IlluminantC[CieTableSize];
extern const float IlluminantD65[CieTableSize];
extern const float IlluminantF[CieTableSize];

}
