#pragma once

#include "core/IAssetData.h"

namespace Corvane::Render {

// A photometric light profile read from an IES LM-63 file: angle lists in radians and the
// intensity table, the values of one horizontal angle together in vertical-angle order (value
// of horizontal index h and vertical index v at h * vertical count + v). GetSize is 0 and
// GetData null: the profile is reached only through the operations below.
class IAssetDataIES : public IAssetData
{
public:
    // 1 type C, 2 type B.
    virtual int GetPhotometricType() = 0;
    // 0 none, 1 constant, 2 quadrants (0..90), 3 halves (0..180), 4 halves (90..270), 5 type B
    // 0..90 mirrored.
    virtual int GetSymmetryHorz() = 0;
    virtual float GetMaxIntensity() = 0;
    virtual float GetTotalLumens() = 0;
    virtual int GetNumAnglesVert() = 0;
    virtual int GetNumAnglesHorz() = 0;
    virtual float* GetAnglesVert() = 0;
    virtual float* GetAnglesHorz() = 0;
    virtual float* GetIntensities() = 0;
};

}
