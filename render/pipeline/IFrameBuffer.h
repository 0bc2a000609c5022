#pragma once

#include "beamkit_wrapper/IBKFrameBufferAttachment.h"
#include "core/Color.h"

#include <string>

namespace Corvane {
class IBKFrameBuffer;
class IBKFrameBufferFilter;
class IBeamkitContext;
class IMgrConsole;
}

namespace Corvane::Render {

class IDisplayDataServer;
class IToneMap;

// The render target of one render: a ray-tracing frame buffer with named attachments, the number
// of the pass last rendered, read-back of normalised colour and a display data server.
// Attachment 0 is the main colour attachment: RGBA floats whose alpha is the accumulated weight.
class IFrameBuffer
{
public:
    using eFormat = IBKFrameBufferAttachment::eFormat;
    using eDataType = IBKFrameBufferAttachment::eDataType;
    using eBlendMode = IBKFrameBufferAttachment::eBlendMode;

    virtual ~IFrameBuffer() = default;
    virtual void DeleteThis() = 0;
    virtual bool Init(IMgrConsole* console, IBeamkitContext* context, int width, int height, const char* mainName) = 0;
    virtual void Shutdown() = 0;
    virtual bool Bind() = 0;
    virtual bool Resize(int width, int height) = 0;
    virtual bool SetFilter(IBKFrameBufferFilter* filter) = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void Clear() = 0;
    virtual void ClearAttachment(int index) = 0;
    // The pass last rendered (negative for fractional passes) and the renderer's value with it.
    virtual void SetPassInfo(int pass, int value) = 0;
    virtual void GetPassInfo(int& pass, int& value) = 0;
    // A pass stopped or failed part way may have cleared and rendered some of the pixels: until a
    // pass is recorded again (SetPassInfo), the attachments hold no picture anybody saw, neither
    // the last pass's nor the next one's, and nothing should read them as one.
    virtual void MarkPassUnfinished() {}
    virtual bool HoldsFinishedPass() { return true; }
    // Width x height pixels divided by their alpha (by 1 where it is 0), through the tone map when
    // one is given, then after a fractional pass each block given its (mapped) corner, as the
    // display data does.
    virtual bool ReadPixels(const std::string& name, Color4fSSE* out, IToneMap* toneMap) = 0;
    virtual bool ReadPixels(int index, Color4fSSE* out, IToneMap* toneMap) = 0;
    virtual IDisplayDataServer* GetDisplayDataServer() = 0;
    virtual IBKFrameBuffer* GetBKFrameBuffer() = 0;
    virtual bool AddAttachment(const std::string& name, eFormat format, eDataType dataType, bool filterEnabled,
                               eBlendMode blendMode, const Color4f& clearColour) = 0;
    // Attachment 0 stays; later attachments move down one position.
    virtual bool RemoveAttachment(int index) = 0;
    virtual int GetNumAttachments() = 0;
    virtual IBKFrameBufferAttachment* GetAttachment(int index) = 0;
    virtual int GetAttachmentIndex(const std::string& name) = 0;
    virtual const std::string& GetAttachmentName(int index) = 0;
    virtual int GetAttachmentFormat(int index) = 0;
    virtual int GetAttachmentDataType(int index) = 0;
    virtual void SetDisplayAttachment(const std::string& name) = 0;
    virtual void SetDisplayAttachment(int index) = 0;
    virtual void NotifyPassCompleted() = 0;
};

// A new, uninitialised frame buffer; null when memory runs out.
IFrameBuffer* CreateFrameBuffer();

}
