#pragma once

#include "beamkit/bk.h"
#include "core/Color.h"

namespace Corvane {

class IBeamkitContext;

// A colour attachment: a runtime texture whose storage is a host buffer of RGBA floats (the
// client buffer) that the runtime renders into in place.
class IBKFrameBufferAttachment
{
public:
    enum eFormat
    {
        kFormat_Luminance = 0,
        kFormat_None = 1,
        kFormat_RGB = 2,
        kFormat_RGBA = 3,
    };

    enum eDataType
    {
        kDataType_UnsignedByte = 0,
        kDataType_UnsignedShort = 1,
        kDataType_UnsignedInt = 2,
        kDataType_Short = 3,
        kDataType_Int = 4,
        kDataType_None = 5,
        kDataType_Float = 6,
    };

    // Mode 1 also sums (1, 1, 1, 1) - c over the passes on the host (see NotifyPassCompleted).
    enum eBlendMode
    {
        kBlendMode_0 = 0,
        kBlendMode_1 = 1,
        kBlendMode_2 = 2,
        kBlendMode_3 = 3,
    };

    virtual IBeamkitContext* GetBeamkitContext() = 0;
    virtual int GetIndex() = 0;
    // A recursive lock held by the calling thread; false on time-out.
    virtual bool Lock(unsigned long milliseconds) = 0;
    // Releases one hold of the calling thread; a thread without a hold changes nothing.
    virtual void UnLock() = 0;
    virtual BKtexture& GetBKTexture() = 0;
    // The accumulation buffer when there is one, else the client buffer.
    virtual unsigned char* GetClientBuffer() = 0;
    virtual eFormat Format() = 0;
    virtual eDataType DataType() = 0;
    virtual bool FilterEnabled() const = 0;
    virtual eBlendMode BlendMode() = 0;
    virtual const Color4f& ClearColor() const = 0;
    // After each pass, with the frame buffer bound: accumulates (blend mode 1) and clears.
    virtual bool NotifyPassCompleted() = 0;

protected:
    virtual ~IBKFrameBufferAttachment() = default;
};

}
