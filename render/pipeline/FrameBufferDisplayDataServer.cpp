#include "render/pipeline/FrameBufferDisplayDataServer.h"

#include "beamkit_wrapper/IBKFrameBufferAttachment.h"
#include "core/Assert.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/ImageWorkUnits.h"
#include "render/pipeline/ImgOpWorkDispatch.h"
#include "render/pipeline/ScopedMutex.h"
#include "render/sampling/IToneMap.h"
#include "render/sampling/ToneMapNOP.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace Corvane::Render {

namespace {

size_t PixelCount(int width, int height)
{
    return static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
}

// Gives every pixel of the byte image its nearest rendered pixel (rows and columns on multiples
// of d); halfway between two it takes the later one.
void FillNearest(uint8_t* out, int width, int height, int d, int bytes, size_t pitch)
{
    const int h = d / 2;
    const int lastColumn = (width - 1) / d * d;
    const int lastRow = (height - 1) / d * d;
    for (int y = 0; y < height; y += d) {
        uint8_t* row = out + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < width; x += d) {
            const int from = std::max(x - h, 0);
            const int to = x == lastColumn ? width : std::min(x + h, width);
            for (int c = from; c < to; ++c) {
                if (c != x)
                    std::memcpy(row + static_cast<size_t>(c) * bytes, row + static_cast<size_t>(x) * bytes, bytes);
            }
        }
    }
    const size_t rowBytes = static_cast<size_t>(width) * bytes;
    for (int y = 0; y < height; y += d) {
        const int from = y == 0 ? 1 : y - h;
        const int to = y == lastRow ? height : std::min(y + h, height);
        for (int r = from; r < to; ++r) {
            if (r != y)
                std::memcpy(out + static_cast<size_t>(r) * pitch, out + static_cast<size_t>(y) * pitch, rowBytes);
        }
    }
}

} // namespace

void FillBlocks(unsigned char* image, int width, int height, int d, size_t pixelBytes)
{
    const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    for (int by = 0; by < height; by += d) {
        unsigned char* row = image + static_cast<size_t>(by) * rowBytes;
        for (int bx = 0; bx < width; bx += d) {
            const unsigned char* corner = row + static_cast<size_t>(bx) * pixelBytes;
            for (int x = bx + 1; x < std::min(bx + d, width); ++x)
                std::memcpy(row + static_cast<size_t>(x) * pixelBytes, corner, pixelBytes);
        }
        for (int y = by + 1; y < std::min(by + d, height); ++y)
            std::memcpy(image + static_cast<size_t>(y) * rowBytes, row, rowBytes);
    }
}

FrameBufferDisplayDataServer::FrameBufferDisplayDataServer(IFrameBuffer* frameBuffer) : _frameBuffer(frameBuffer)
{
    BuildConversionTable(_gamma, _table);
}

FrameBufferDisplayDataServer::~FrameBufferDisplayDataServer()
{
    delete _dispatcher;
    FreeUnits();
}

void FrameBufferDisplayDataServer::FreeUnits()
{
    for (int i = 0; i < _numUnits; ++i) {
        if (_scaleUnits)
            delete _scaleUnits[i];
        if (_convertUnits)
            delete _convertUnits[i];
    }
    delete[] _scaleUnits;
    delete[] _convertUnits;
    _scaleUnits = nullptr;
    _convertUnits = nullptr;
    _numUnits = 0;
}

bool FrameBufferDisplayDataServer::Init()
{
    ScopedMutex hold(_lock);
    _width = _frameBuffer->GetWidth();
    _height = _frameBuffer->GetHeight();
    _displayBuffer = Os::TryAllocateZeroed<Color4fSSE>(PixelCount(_width, _height));
    _toneMappedBuffer = Os::TryAllocateZeroed<Color4fSSE>(PixelCount(_width, _height));
    if (_dispatcher && (_dispatcher->GetWidth() != _width || _dispatcher->GetHeight() != _height)) {
        delete _dispatcher;
        _dispatcher = nullptr;
    }
    if (!_dispatcher)
        _dispatcher = CreateImgOpWorkDispatch(_width, _height);
    CORVANE_ASSERT(_dispatcher, "_pImgOpWorkDispatcher");
    if (!_dispatcher || !_displayBuffer || !_toneMappedBuffer)
        return false;

    FreeUnits();
    const int n = _dispatcher->GetNumWorkers();
    _scaleUnits = new (std::nothrow) IImgOpWorkUnit*[n]();
    _convertUnits = new (std::nothrow) IImgOpWorkUnit*[n]();
    if (!_scaleUnits || !_convertUnits)
        return false;
    _numUnits = n;
    for (int i = 0; i < n; ++i) {
        _scaleUnits[i] = new (std::nothrow) WorkUnitScaleImage();
        _convertUnits[i] = new (std::nothrow) WorkUnitSRGBConverter();
        if (!_scaleUnits[i] || !_convertUnits[i])
            return false;
    }
    return true;
}

bool FrameBufferDisplayDataServer::Resize()
{
    ScopedMutex hold(_lock);
    const int width = _frameBuffer->GetWidth();
    const int height = _frameBuffer->GetHeight();
    if (width == _width && height == _height && _displayBuffer)
        return true;
    // Everything new is made before anything old is freed, so a failure keeps the old state.
    Os::ZeroedHugeArray<Color4fSSE> display = Os::TryAllocateZeroed<Color4fSSE>(PixelCount(width, height));
    Os::ZeroedHugeArray<Color4fSSE> toneMapped = Os::TryAllocateZeroed<Color4fSSE>(PixelCount(width, height));
    IImgOpWorkDispatch* dispatcher = CreateImgOpWorkDispatch(width, height);
    CORVANE_ASSERT(dispatcher, "_pImgOpWorkDispatcher");
    if (!display || !toneMapped || !dispatcher) {
        delete dispatcher;
        return false;
    }
    delete _dispatcher;
    _displayBuffer = std::move(display);
    _toneMappedBuffer = std::move(toneMapped);
    _dispatcher = dispatcher;
    _width = width;
    _height = height;
    _refreshed = false;
    return true;
}

bool FrameBufferDisplayDataServer::InStep()
{
    return _displayBuffer && _toneMappedBuffer && _dispatcher && _numUnits > 0 &&
           _width == _frameBuffer->GetWidth() && _height == _frameBuffer->GetHeight();
}

void FrameBufferDisplayDataServer::BuildConversionTable(float gamma, uint8_t* table)
{
    const bool plain = gamma > 0.0f;
    const float threshold = plain ? 0.0f : 0.0031308f;
    const float slope = plain ? 1.0f : 12.92f;
    const float offset = plain ? 0.0f : 0.055f;
    const float exponent = plain ? gamma : 2.4f;
    for (int i = 0; i <= 65535; ++i) {
        float e = static_cast<float>(i) / 65535.0f;
        if (threshold > e)
            e = e * slope;
        else
            e = std::pow(e, 1.0f / exponent) * (1.0f + offset) - offset;
        if (e < 0.0f)
            table[i] = 0;
        else if (e >= 1.0f)
            table[i] = 255;
        else
            table[i] = static_cast<uint8_t>(e * 255.0f + 0.5f);
    }
}

bool FrameBufferDisplayDataServer::GetBytes(IToneMap* toneMap, float gamma, uint8_t* out, int byteFormat,
                                            size_t rowAlignment)
{
    ScopedMutex hold(_lock);
    if (!InStep() || !out || rowAlignment == 0)
        return false;
    const int bytes = BytesPerPixel(byteFormat);
    if (bytes == 0) {
        CORVANE_ASSERT_FAIL("Unimplemented kByteFormat");
        return false;
    }
    if (gamma != _gamma || std::isnan(gamma) || std::isnan(_gamma)) {
        BuildConversionTable(gamma, _table);
        _gamma = gamma;
    }
    // The grid the display buffer and the tone map were left with by the last refresh: a pass
    // recorded since is not refreshed yet, nor told to the tone map.
    const int pass = _refreshedPass;
    const int d = GetPassStride(pass);

    const Color4fSSE* source = _displayBuffer.get();
    // The identity would only copy the whole picture on this thread before the conversion reads it.
    if (toneMap && !IsIdentityToneMap(toneMap)) {
        toneMap->MapColors(_displayBuffer.get(), _toneMappedBuffer.get());
        source = _toneMappedBuffer.get();
    }
    for (int i = 0; i < _numUnits; ++i) {
        auto* unit = static_cast<WorkUnitSRGBConverter*>(_convertUnits[i]);
        unit->server = this;
        unit->source = source;
        unit->destination = out;
        unit->byteFormat = byteFormat;
        unit->rowAlignment = rowAlignment;
    }
    _dispatcher->SetPass(pass);
    if (!_dispatcher->Dispatch(_convertUnits, _numUnits))
        return false;
    if (d > 1)
        FillNearest(out, _width, _height, d, bytes, RowPitch(_width, bytes, rowAlignment));
    return true;
}

bool FrameBufferDisplayDataServer::GetFloats(IToneMap* toneMap, float* out, int floatFormat)
{
    ScopedMutex hold(_lock);
    if (!InStep() || !out)
        return false;
    const int d = GetPassStride(_refreshedPass);
    const size_t count = static_cast<size_t>(_width) * static_cast<size_t>(_height);

    if (floatFormat == kFloatFormat_R || floatFormat == kFloatFormat_G || floatFormat == kFloatFormat_B) {
        const int channel = floatFormat - kFloatFormat_R;
        const float* display = reinterpret_cast<const float*>(_displayBuffer.get());
        for (size_t i = 0; i < count; ++i)
            out[i] = display[4 * i + channel];
        if (d > 1)
            FillBlocks(reinterpret_cast<unsigned char*>(out), _width, _height, d, sizeof(float));
        return true;
    }
    const Color4fSSE* source = _displayBuffer.get();
    if (toneMap) {
        toneMap->MapColors(_displayBuffer.get(), _toneMappedBuffer.get());
        source = _toneMappedBuffer.get();
    }
    std::memcpy(out, source, count * sizeof(Color4fSSE));
    if (d > 1)
        FillBlocks(reinterpret_cast<unsigned char*>(out), _width, _height, d, sizeof(Color4fSSE));
    return true;
}

bool FrameBufferDisplayDataServer::UpdateNormalizeByAlpha() { return Update(true, 1.0f); }

bool FrameBufferDisplayDataServer::UpdateScaled(float factor) { return Update(false, factor); }

bool FrameBufferDisplayDataServer::ShowAttachment(int index)
{
    ScopedMutex hold(_lock);
    if (index == _displayAttachment)
        return true;
    _displayAttachment = index;
    // Before the first pass there is nothing rendered to show; the first refresh takes it. A pass
    // stopped part way (the render stopped, a restart, a failed frame) leaves the attachments in
    // part cleared, a picture no pass finished: the display keeps the last finished one, and the
    // next finished pass's refresh takes the choice.
    if (!_refreshed || !_frameBuffer->HoldsFinishedPass())
        return true;
    // A pass recorded since the last refresh has not reached the tone map yet, which maps the
    // grid of the refreshed one: the blocks are those of the coarser of the two, so that every
    // pixel drawn is one the tone map maps and one the attachment's frame rendered.
    int pass = 0, value = 0;
    _frameBuffer->GetPassInfo(pass, value);
    if (GetPassStride(_refreshedPass) > GetPassStride(pass))
        pass = _refreshedPass;
    return UpdateLocked(_lastNormalize, _lastFactor, pass);
}

bool FrameBufferDisplayDataServer::Update(bool normalize, float factor)
{
    ScopedMutex hold(_lock);
    int pass = 0, value = 0;
    _frameBuffer->GetPassInfo(pass, value);
    return UpdateLocked(normalize, factor, pass);
}

bool FrameBufferDisplayDataServer::UpdateLocked(bool normalize, float factor, int pass)
{
    IBKFrameBufferAttachment* attachment = _frameBuffer->GetAttachment(_displayAttachment);
    const unsigned char* client = attachment ? attachment->GetClientBuffer() : nullptr;
    if (!client || !InStep())
        return false;
    _refreshed = true;
    _lastNormalize = normalize;
    _lastFactor = factor;
    // A fractional pass renders the corner of each block only; the rest of the attachment still
    // holds what the frame before the restart left there. The display buffer takes the corner's
    // value over the whole block, so that no reader sees the old picture: not the tone maps, not
    // a reader between this refresh and the next, after the pass information already moved on.
    // The workers fill the blocks as they refresh the corners.
    _refreshedPass = pass;
    const int d = GetPassStride(pass);
    for (int i = 0; i < _numUnits; ++i) {
        auto* unit = static_cast<WorkUnitScaleImage*>(_scaleUnits[i]);
        unit->blockSize = d;
        unit->source = reinterpret_cast<const Color4fSSE*>(client);
        unit->destination = _displayBuffer.get();
        unit->width = _width;
        unit->height = _height;
        unit->normalize = normalize;
        unit->factor = normalize ? 1.0f : factor;
    }
    // A small picture is refreshed on this thread, band after band: its refresh (a division a
    // pixel) takes less than the workers take to wake, and it comes after every pass.
    if (static_cast<long long>(_width) * _height <= kRefreshOnCallerPixels) {
        for (int i = 0; i < _numUnits; ++i)
            _scaleUnits[i]->Run(i, _numUnits, _dispatcher);
        return true;
    }
    return _dispatcher->Dispatch(_scaleUnits, _numUnits);
}

}
