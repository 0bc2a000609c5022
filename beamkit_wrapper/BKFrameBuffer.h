/*
 * Declares a frame buffer that owns its attachments and filter table through raw pointers, which
 * is why copying is deleted: two owners would free the same memory. The protected helpers split
 * the work: one pair handles a single attachment point, the other builds the filter table and
 * sends it to the runtime.
 */
#pragma once

#include "beamkit_wrapper/IBKFrameBuffer.h"

#include <cstddef>
#include <list>

namespace Corvane {

class BKFrameBufferAttachment;

class BKFrameBuffer : public IBKFrameBuffer
{
public:
    explicit BKFrameBuffer(IBeamkitContext* context);
    ~BKFrameBuffer() override;
    BKFrameBuffer(const BKFrameBuffer&) = delete;
    BKFrameBuffer& operator=(const BKFrameBuffer&) = delete;

    bool Init(int width, int height) override;
    void Shutdown() override;
    bool Resize(int width, int height) override;
    bool SetFilter(IBKFrameBufferFilter* filter) override;
    void Clear() override;
    void ClearAttachment(int index) override;
    bool Bind() override;
    IBKFrameBufferAttachment* CreateAttachment(int index, IBKFrameBufferAttachment::eFormat format,
                                               IBKFrameBufferAttachment::eDataType dataType,
                                               bool filterEnabled,
                                               IBKFrameBufferAttachment::eBlendMode blendMode,
                                               const Color4f& clearColor) override;
    bool DestroyAttachment(IBKFrameBufferAttachment* attachment) override;

protected:
    bool _SetAttachment(int index, BKFrameBufferAttachment* attachment);
    bool _UnsetAttachment(int index);
    bool _UpdateFilter();
    // False when no table could be built, in which case none is left; true for a null filter,
    // which just drops the table.
    bool _UpdateFilterTable(IBKFrameBufferFilter* filter);
    // Clears every attachment, or those with that index.
    void _Clear(bool all, int index);

    // Not owned; null after Shutdown.
    IBeamkitContext* _pContext;
    BKframebuffer _hFrameBuffer = nullptr;
    // The size given to attachments created later. Resize updates it even if an attachment fails
    // to follow.
    int _width = 0;
    int _height = 0;
    // Owned, in order of creation.
    std::list<BKFrameBufferAttachment*> _attachments;
    float _filterRadius = 1.0f;
    // Samples along one side: the table holds the square of this number. It is 0 whenever the
    // table is null.
    size_t _filterTableSize = 0;
    float* _pFilterTable = nullptr;
};

}
