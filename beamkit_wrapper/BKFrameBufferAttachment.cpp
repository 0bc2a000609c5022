/*
 * Gives the runtime host memory to render into through a texture. Init allocates an RGBA-float
 * client buffer and passes its address on; Resize takes the address back, reallocates and passes
 * the new one. With kBlendMode_1 a second buffer sums 1 minus the client value over the passes, so
 * NotifyPassCompleted has to run after each pass: it adds the client buffer to the sum, then
 * clears for the next pass. GetClientBuffer prefers the summed image when there is one.
 */
#include "beamkit_wrapper/BKFrameBufferAttachment.h"

#include "beamkit_wrapper/IBeamkitContext.h"
#include "platform/os/HugePages.h"

#include <new>

namespace Corvane {

namespace {

// This table is indexed by eFormat and the next by eDataType; Init limits the values to 0 to 3 and
// 0 to 6 beforehand. A 0 entry holds the place of a value without a runtime constant, keeping the
// later positions right.
constexpr int kFormats[] = {BK_LUMINANCE, 0, BK_RGB, BK_RGBA};
constexpr int kDataTypes[] = {BK_UNSIGNED_BYTE, BK_UNSIGNED_SHORT, BK_UNSIGNED_INT, BK_SHORT,
                              BK_INT,           0,                 BK_FLOAT};
// Four channels of four-byte floats.
constexpr size_t kPixelBytes = 16;

// Bytes of a width x height RGBA-float image, or 0 when the size does not fit in memory.
size_t ImageBytes(int width, int height)
{
    size_t bytes = 0;
    // The dimensions are tested first, because a negative one would turn into a huge size_t. 1920
    // x 1080 gives 2073600 pixels and 33177600 bytes.
    if (width < 1 || height < 1 ||
        __builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height), &bytes) ||
        __builtin_mul_overflow(bytes, kPixelBytes, &bytes))
        return 0;
    return bytes;
}

// A picture-sized buffer goes on huge pages: a session that ends, on the thread of the host's
// window, then gives it back at a few hundred pages instead of tens of thousands.
using ImageAllocator = Os::HugePageAllocator<float>;

// Null when `bytes` is 0 or there is no memory.
float* AllocateImage(size_t bytes)
{
    if (!bytes)
        return nullptr;
    try {
        // The allocator counts floats: 33177600 bytes become 8294400. Nothing is lost in the
        // division, as ImageBytes returns multiples of 16.
        return ImageAllocator().allocate(bytes / sizeof(float));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// `bytes` must be the count used for the allocation, since the allocator is told the size again on
// release.
void FreeImage(float* image, size_t bytes)
{
    if (image)
        ImageAllocator().deallocate(image, bytes / sizeof(float));
}

}

BKFrameBufferAttachment::BKFrameBufferAttachment(IBeamkitContext* context) : _pContext(context) {}

BKFrameBufferAttachment::~BKFrameBufferAttachment()
{
    Shutdown();
}

// One bit per attachment: index 3 gives the first bit shifted left by 3. An index out of range
// gives 0, which selects no color attachment.
unsigned BKFrameBufferAttachment::ClearMask(int index)
{
    if (index < 0 || index >= BK_MAX_COLOR_ATTACHMENTS)
        return 0;
    return static_cast<unsigned>(BK_COLOR_ATTACHMENT0_BIT) << index;
}

bool BKFrameBufferAttachment::_AllocateBuffers(int width, int height, int format, int dataType,
                                               int blendMode)
{
    // Only RGBA floats have a client buffer the runtime can render into.
    if (format != kFormat_RGBA || dataType != kDataType_Float)
        return false;
    const size_t bytes = ImageBytes(width, height);
    // Stored before the allocations because _ReleaseBuffers frees both buffers with this count,
    // also when only the second allocation fails.
    _bufferBytes = bytes;
    _pClientBuffer = AllocateImage(bytes);
    if (!_pClientBuffer)
        return false;
    if (blendMode == kBlendMode_1) {
        _pAccumulationBuffer = AllocateImage(bytes);
        if (!_pAccumulationBuffer) {
            _ReleaseBuffers();
            return false;
        }
        _bFirstPass = true;
    }
    return true;
}

void BKFrameBufferAttachment::_ReleaseBuffers()
{
    FreeImage(_pClientBuffer, _bufferBytes);
    FreeImage(_pAccumulationBuffer, _bufferBytes);
    // Nulled so that releasing twice does nothing the second time.
    _pClientBuffer = nullptr;
    _pAccumulationBuffer = nullptr;
}

// Client storage makes the runtime use the given memory itself, so the buffer must outlive its use
// by the texture. The setting is switched off again because it would apply to later uploads of
// other textures too. A null buffer defines an empty image instead, which makes the runtime let go
// of the old address.
void BKFrameBufferAttachment::_SetTextureImage(int width, int height, float* clientBuffer)
{
    _pContext->BindTexture2D(_hTexture);
    if (clientBuffer) {
        bkPixelStorei(BK_CLIENT_STORAGE, 1);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, width, height, 0, BK_RGBA, BK_FLOAT,
                     clientBuffer);
        bkPixelStorei(BK_CLIENT_STORAGE, 0);
    } else {
        bkTexImage2D(BK_TEXTURE_2D, 0, 0, 0, 0, 0, 0, 0, nullptr);
    }
    _pContext->UnbindTexture2D();
}

bool BKFrameBufferAttachment::Init(int width, int height, int index, eFormat format,
                                   eDataType dataType, bool filterEnabled, eBlendMode blendMode,
                                   const Color4f& clearColor)
{
    if (!_pContext || width < 1 || height < 1 || format < 0 || format > 3 || dataType < 0 ||
        dataType > 6 || blendMode < 0 || blendMode > 3)
        return false;
    if (!_AllocateBuffers(width, height, format, dataType, blendMode))
        return false;
    bkGenTextures(1, &_hTexture);
    if (!_hTexture) {
        _ReleaseBuffers();
        return false;
    }
    _pContext->BindTexture2D(_hTexture);
    bkPixelStorei(BK_CLIENT_STORAGE, 1);
    bkTexImage2D(BK_TEXTURE_2D, 0, kFormats[format], width, height, 0,
                 static_cast<BKenum>(kFormats[format]), static_cast<BKenum>(kDataTypes[dataType]),
                 _pClientBuffer);
    bkPixelStorei(BK_CLIENT_STORAGE, 0);
    _pContext->UnbindTexture2D();
    if (bkGetError() != BK_NO_ERROR) {
        // The runtime may still hold the address; take it back before the memory goes.
        _SetTextureImage(0, 0, nullptr);
        _ReleaseBuffers();
        return false;
    }
    _format = format;
    _bFilterEnabled = filterEnabled;
    _dataType = dataType;
    _index = index;
    _width = width;
    _height = height;
    _blendMode = blendMode;
    _clearColor = clearColor;
    return true;
}

bool BKFrameBufferAttachment::Resize(int width, int height)
{
    // An unchanged size keeps the buffers and their contents. Any other size replaces them, and
    // neither the image nor the sums are carried over.
    if (width == _width && height == _height)
        return true;
    // The runtime renders into the client buffer in place: it must let go of the old buffer
    // before that is freed, whatever happens to the new one.
    _SetTextureImage(0, 0, nullptr);
    _ReleaseBuffers();
    if (!_AllocateBuffers(width, height, _format, _dataType, _blendMode)) {
        // Without buffers the attachment has no size: a later resize to the old one allocates.
        _width = 0;
        _height = 0;
        return false;
    }
    _width = width;
    _height = height;
    _SetTextureImage(width, height, _pClientBuffer);
    return true;
}

// Acts on the bound frame buffer, so the caller binds the owning one first, as
// BKFrameBuffer::_Clear does.
void BKFrameBufferAttachment::Clear()
{
    bkClearColor(_clearColor.r, _clearColor.g, _clearColor.b, _clearColor.a);
    bkClear(ClearMask(_index));
    // Restarts the sum: the next completed pass overwrites the accumulation buffer instead of
    // adding to it, so its old values need no zeroing.
    _bFirstPass = true;
}

bool BKFrameBufferAttachment::NotifyPassCompleted()
{
    // Without accumulation the client buffer itself is the result, so it must not be cleared
    // below.
    if (!_pAccumulationBuffer)
        return true;
    if (_format != kFormat_RGBA || _dataType != kDataType_Float)
        return false;
    if (_blendMode == kBlendMode_1) {
        const size_t values = static_cast<size_t>(_width) * static_cast<size_t>(_height) * 4;
        // The first pass assigns and later ones add: client values of 0.25 and then 0.5 leave 0.75
        // after the first pass and 1.25 after the second.
        if (_bFirstPass) {
            for (size_t i = 0; i < values; ++i)
                _pAccumulationBuffer[i] = 1.0f - _pClientBuffer[i];
            _bFirstPass = false;
        } else {
            for (size_t i = 0; i < values; ++i)
                _pAccumulationBuffer[i] += 1.0f - _pClientBuffer[i];
        }
    }
    // The next pass starts from the clear color. Unlike Clear, this leaves _bFirstPass alone, so
    // the sum goes on growing.
    bkClearColor(_clearColor.r, _clearColor.g, _clearColor.b, _clearColor.a);
    bkClear(ClearMask(_index));
    return true;
}

void BKFrameBufferAttachment::Shutdown()
{
    // The texture goes before the buffers, because the runtime may use the client memory for as
    // long as the texture refers to it.
    if (_hTexture) {
        bkDeleteTextures(1, &_hTexture);
        _hTexture = nullptr;
    }
    if (_pClientBuffer) {
        _width = 0;
        _height = 0;
    }
    _ReleaseBuffers();
}

IBeamkitContext* BKFrameBufferAttachment::GetBeamkitContext()
{
    return _pContext;
}

int BKFrameBufferAttachment::GetIndex()
{
    return _index;
}

bool BKFrameBufferAttachment::Lock(unsigned long milliseconds)
{
    // Where unsigned long has 64 bits, a plain cast would turn 0x100000000 into a timeout of 0;
    // longer waits are capped at the largest 32-bit value instead.
    const uint32_t timeout = milliseconds > 0xFFFFFFFFul ? 0xFFFFFFFFu
                                                         : static_cast<uint32_t>(milliseconds);
    return _lock.Acquire(timeout);
}

void BKFrameBufferAttachment::UnLock()
{
    _lock.Release();
}

BKtexture& BKFrameBufferAttachment::GetBKTexture()
{
    return _hTexture;
}

unsigned char* BKFrameBufferAttachment::GetClientBuffer()
{
    // The accumulated image holds sums, not averages. The pointer is borrowed and ends with a
    // Resize to another size or with Shutdown; it is null when no buffer is allocated.
    return reinterpret_cast<unsigned char*>(_pAccumulationBuffer ? _pAccumulationBuffer
                                                                  : _pClientBuffer);
}

IBKFrameBufferAttachment::eFormat BKFrameBufferAttachment::Format()
{
    return _format;
}

IBKFrameBufferAttachment::eDataType BKFrameBufferAttachment::DataType()
{
    return _dataType;
}

bool BKFrameBufferAttachment::FilterEnabled() const
{
    return _bFilterEnabled;
}

IBKFrameBufferAttachment::eBlendMode BKFrameBufferAttachment::BlendMode()
{
    return _blendMode;
}

const Color4f& BKFrameBufferAttachment::ClearColor() const
{
    return _clearColor;
}

}
