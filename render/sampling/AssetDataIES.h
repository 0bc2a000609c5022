/*
 * Holds one photometric profile in memory: the values read from an IES text, its two angle lists
 * and its intensity table. The translator fills the public fields directly, and readers go through
 * the interface's getters. The list counts have to change together with the vectors, since a
 * reader takes the length from the count and the values from the pointer.
 */
#pragma once

#include "render/sampling/IAssetDataIES.h"

#include <vector>

namespace Corvane::Render {

class AssetDataIES : public IAssetDataIES
{
public:
    // The profile offers no raw bytes, so size and data answer 0 and null together.
    size_t GetSize() override { return 0; }
    const char* GetData() override { return nullptr; }
    void DeleteThis() override { delete this; }

    int GetPhotometricType() override { return photometricType; }
    int GetSymmetryHorz() override { return symmetryHorz; }
    float GetMaxIntensity() override { return maxIntensity; }
    float GetTotalLumens() override { return totalLumens; }
    int GetNumAnglesVert() override { return numAnglesVert; }
    int GetNumAnglesHorz() override { return numAnglesHorz; }
    // An empty vector may return a pointer that is not null, so emptiness is turned into null
    // here.
    float* GetAnglesVert() override { return anglesVert.empty() ? nullptr : anglesVert.data(); }
    float* GetAnglesHorz() override { return anglesHorz.empty() ? nullptr : anglesHorz.data(); }
    float* GetIntensities() override { return intensities.empty() ? nullptr : intensities.data(); }

    // 0 LM-63-1986, 1 LM-63-1991, 2 LM-63-1995, 3 LM-63-2002.
    int version = 0;
    // -1 before the tilt line, 0 none (or accepted and dropped), 1 included, 2 from a file.
    int tiltType = -1;
    int lampToLuminaireGeometry = 0;
    int numTiltPairs = 0;
    int numLamps = 0;
    float lumensPerLamp = 0.0f;
    float candelaMultiplier = 0.0f;
    int numAnglesVert = 0;
    int numAnglesHorz = 0;
    int photometricType = 0;
    int unitsType = 0;
    float width = 0.0f;
    float length = 0.0f;
    float height = 0.0f;
    float ballastFactor = 0.0f;
    float inputWatts = 0.0f;
    std::vector<float> anglesVert;
    std::vector<float> anglesHorz;
    // Stored one horizontal angle after another, with numAnglesVert values for each.
    std::vector<float> intensities;
    int symmetryHorz = 0;
    float maxIntensity = 0.0f;
    float totalLumens = 0.0f;
};

}
