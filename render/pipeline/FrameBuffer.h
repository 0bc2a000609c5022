#pragma once

#include "core/Mutex.h"
#include "render/pipeline/IFrameBuffer.h"

#include <map>
#include <string>
#include <vector>

namespace Corvane::Render {

class FrameBufferDisplayDataServer;

// The render target of one render (the session's main render or a sub-render). Attachment 0 is
// the main colour attachment the renderer accumulates into pass after pass; later ones are added
// by name for the extra outputs that effects request. An attachment's position in the list is
// its index for every caller; removal closes the gap, and a new attachment takes the lowest
// ray-tracing attachment slot that no live attachment uses.
//
// Locks: the attachment lock guards the attachment list and the pixels read back; the pass-info
// lock guards the pass record; the server lock (the display data server's) is taken around the
// ray-tracing resize and filter change, so no conversion runs while the pixels move, and by the
// render loop from a pass's refresh until the tone map has heard of the pass. The attachment lock
// is never held while waiting for the server lock.
class FrameBuffer : public IFrameBuffer
{
public:
    FrameBuffer() = default;
    ~FrameBuffer() override;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    void DeleteThis() override { delete this; }
    bool Init(IMgrConsole* console, IBeamkitContext* context, int width, int height, const char* mainName) override;
    void Shutdown() override;
    bool Bind() override;
    bool Resize(int width, int height) override;
    bool SetFilter(IBKFrameBufferFilter* filter) override;
    int GetWidth() override { return _width; }
    int GetHeight() override { return _height; }
    void Clear() override;
    void ClearAttachment(int index) override;
    void SetPassInfo(int pass, int value) override;
    void GetPassInfo(int& pass, int& value) override;
    void MarkPassUnfinished() override;
    bool HoldsFinishedPass() override;
    bool ReadPixels(const std::string& name, Color4fSSE* out, IToneMap* toneMap) override;
    bool ReadPixels(int index, Color4fSSE* out, IToneMap* toneMap) override;
    IDisplayDataServer* GetDisplayDataServer() override;
    IBKFrameBuffer* GetBKFrameBuffer() override { return _bkFrameBuffer; }
    bool AddAttachment(const std::string& name, eFormat format, eDataType dataType, bool filterEnabled,
                       eBlendMode blendMode, const Color4f& clearColour) override;
    bool RemoveAttachment(int index) override;
    int GetNumAttachments() override;
    IBKFrameBufferAttachment* GetAttachment(int index) override;
    int GetAttachmentIndex(const std::string& name) override;
    const std::string& GetAttachmentName(int index) override;
    int GetAttachmentFormat(int index) override;
    int GetAttachmentDataType(int index) override;
    void SetDisplayAttachment(const std::string& name) override;
    void SetDisplayAttachment(int index) override;
    void NotifyPassCompleted() override;

    FrameBufferDisplayDataServer* GetServer() { return _server; }

private:
    IBKFrameBufferAttachment* AttachmentAt(int index);
    void ReleaseRuntimeObjects();
    void RebuildNameIndex();

    IMgrConsole* _console = nullptr;
    IBeamkitContext* _context = nullptr;
    IBKFrameBuffer* _bkFrameBuffer = nullptr;
    std::vector<IBKFrameBufferAttachment*> _attachments;
    std::vector<std::string> _names;
    std::map<std::string, int> _nameIndex;
    Mutex _attachmentLock;
    Mutex _passInfoLock;
    FrameBufferDisplayDataServer* _server = nullptr;
    int _width = 0;
    int _height = 0;
    int _pass = 0;
    int _passValue = 0;
    bool _passUnfinished = false;
};

}
