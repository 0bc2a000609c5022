#pragma once

#include "beamkit_wrapper/IBKFrameBufferAttachment.h"
#include "core/MutexWaitable.h"

#include <cstddef>

namespace Corvane {

class BKFrameBufferAttachment : public IBKFrameBufferAttachment
{
public:
    explicit BKFrameBufferAttachment(IBeamkitContext* context);
    ~BKFrameBufferAttachment() override;
    BKFrameBufferAttachment(const BKFrameBufferAttachment&) = delete;
    BKFrameBufferAttachment& operator=(const BKFrameBufferAttachment&) = delete;

    bool Init(int width, int height, int index, eFormat format, eDataType dataType,
              bool filterEnabled, eBlendMode blendMode, const Color4f& clearColor);
    // A failed resize leaves the attachment without buffers and its texture without an image.
    bool Resize(int width, int height);
    void Clear();
    void Shutdown();

    IBeamkitContext* GetBeamkitContext() override;
    int GetIndex() override;
    bool Lock(unsigned long milliseconds) override;
    void UnLock() override;
    BKtexture& GetBKTexture() override;
    unsigned char* GetClientBuffer() override;
    eFormat Format() override;
    eDataType DataType() override;
    bool FilterEnabled() const override;
    eBlendMode BlendMode() override;
    const Color4f& ClearColor() const override;
    bool NotifyPassCompleted() override;

    // The runtime's clear bit of an attachment index; 0 outside the runtime's attachments.
    static unsigned ClearMask(int index);

protected:
    // Allocates the client buffer (and in blend mode 1 the accumulation buffer) for a size.
    bool _AllocateBuffers(int width, int height, int format, int dataType, int blendMode);
    void _ReleaseBuffers();
    // Hands the runtime the texture image over a client buffer, or no image for null.
    void _SetTextureImage(int width, int height, float* clientBuffer);

    IBeamkitContext* _pContext;
    MutexWaitable _lock;
    BKtexture _hTexture = nullptr;
    float* _pClientBuffer = nullptr;
    float* _pAccumulationBuffer = nullptr;
    size_t _bufferBytes = 0; // of each buffer
    bool _bFirstPass = false;
    int _width = 0;
    int _height = 0;
    int _index = 0;
    eFormat _format = static_cast<eFormat>(-1);
    eDataType _dataType = static_cast<eDataType>(-1);
    bool _bFilterEnabled = false;
    eBlendMode _blendMode = static_cast<eBlendMode>(-1);
    Color4f _clearColor;
};

}
