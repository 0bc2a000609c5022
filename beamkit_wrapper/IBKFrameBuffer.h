#pragma once

#include "beamkit_wrapper/IBKFrameBufferAttachment.h"

namespace Corvane {

class IBKFrameBufferFilter;

// The target the runtime renders a frame into, with its colour attachments and the pixel filter
// table it hands the runtime.
class IBKFrameBuffer
{
public:
    virtual bool Init(int width, int height) = 0;
    virtual void Shutdown() = 0;
    virtual bool Resize(int width, int height) = 0;
    // Null switches filtering off; a radius below 0.5 is refused.
    virtual bool SetFilter(IBKFrameBufferFilter* filter) = 0;
    virtual void Clear() = 0;
    virtual void ClearAttachment(int index) = 0;
    // Binds the frame buffer and sends the filter state.
    virtual bool Bind() = 0;
    // Only eFormat 3 with eDataType 6 (RGBA floats) can be made; null otherwise.
    virtual IBKFrameBufferAttachment* CreateAttachment(int index,
                                                       IBKFrameBufferAttachment::eFormat format,
                                                       IBKFrameBufferAttachment::eDataType dataType,
                                                       bool filterEnabled,
                                                       IBKFrameBufferAttachment::eBlendMode blendMode,
                                                       const Color4f& clearColor) = 0;
    virtual bool DestroyAttachment(IBKFrameBufferAttachment* attachment) = 0;

protected:
    virtual ~IBKFrameBuffer() = default;
};

}
