#pragma once

#include "core/Color.h"

#include <cstddef>
#include <cstdint>

namespace Corvane::Render {

class IToneMap;

// Turns a render's accumulated colour into display pixels: a float display buffer refreshed after
// every pass, and from it 8-bit or float pixels, with the blocks of fractional passes filled in.
class IDisplayDataServer
{
public:
    // Byte offsets of R, G, B (and A) inside a pixel:
    //   RGB 0 1 2, BGR 2 1 0, RGBA 0 1 2 3, BGRA 2 1 0 3, ABGR 3 2 1 0, ARGB 1 2 3 0.
    enum eByteFormat
    {
        kByteFormat_RGB = 0,
        kByteFormat_BGR = 1,
        kByteFormat_RGBA = 2,
        kByteFormat_BGRA = 3,
        kByteFormat_ABGR = 4,
        kByteFormat_ARGB = 5,
    };

    // Four floats per pixel, or one float of the named channel.
    enum eFloatFormat
    {
        kFloatFormat_RGBA = 0,
        kFloatFormat_R = 2,
        kFloatFormat_G = 3,
        kFloatFormat_B = 4,
    };

    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    // 8-bit pixels through the tone map (may be null) and a gamma curve (0 or below: sRGB).
    // Rows start every width x bytes-per-pixel rounded up to rowAlignment bytes.
    virtual bool GetBytes(IToneMap* toneMap, float gamma, uint8_t* out, int byteFormat, size_t rowAlignment) = 0;
    virtual bool GetFloats(IToneMap* toneMap, float* out, int floatFormat) = 0;
    virtual Color4fSSE* GetDisplayBuffer() = 0;
    virtual bool UpdateNormalizeByAlpha() = 0;
    virtual bool UpdateScaled(float factor) = 0;
    // The lock every conversion holds. The render loop holds it from a pass's refresh until the
    // tone map has heard of that pass, so that no conversion maps one pass's grid and draws
    // another's. A server whose conversions take no tone map needs none.
    virtual void LockServer() {}
    virtual void UnlockServer() {}
    virtual ~IDisplayDataServer() = default;
};

}
