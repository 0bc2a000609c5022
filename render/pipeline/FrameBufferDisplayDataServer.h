#pragma once

#include "core/Mutex.h"
#include "platform/os/HugePages.h"
#include "render/pipeline/IDisplayDataServer.h"

#include <cstddef>
#include <cstdint>

namespace Corvane::Render {

class IFrameBuffer;
class IImgOpWorkDispatch;
class IImgOpWorkUnit;

// Gives every pixel of each d x d block its top-left value; rows of `width` pixels of
// `pixelBytes` bytes. What a fractional pass rendered (the blocks' corners) over the whole
// picture, for every reader that must not see the frame from before the restart.
void FillBlocks(unsigned char* image, int width, int height, int d, size_t pixelBytes);

// The display data of a FrameBuffer. After each pass the render loop refreshes the display
// buffer from the display attachment (normalised by alpha or scaled); windows and the server then
// read it as bytes through a 16-bit-indexed gamma table, or as floats. Refresh and byte
// conversion run on the worker pool in row bands, holding the server lock for the whole dispatch.
//
// During fractional passes (pass p < 0) only every d-th row and column was rendered (d = 2^-p):
// byte output gives each pixel its nearest rendered pixel (the later one at a tie), float output
// gives each d x d block its top-left pixel. The conversions follow the pass of the display
// buffer's last refresh, not the pass the frame buffer has recorded since: between the two the
// display buffer and the tone map still hold the earlier pass's grid.
class FrameBufferDisplayDataServer : public IDisplayDataServer
{
public:
    // Pictures of at most this many pixels are refreshed on the refreshing thread (see Update).
    static constexpr long long kRefreshOnCallerPixels = 1 << 17;

    explicit FrameBufferDisplayDataServer(IFrameBuffer* frameBuffer);
    ~FrameBufferDisplayDataServer() override;
    FrameBufferDisplayDataServer(const FrameBufferDisplayDataServer&) = delete;
    FrameBufferDisplayDataServer& operator=(const FrameBufferDisplayDataServer&) = delete;

    // Takes the frame buffer's size and makes the buffers, dispatcher and units.
    bool Init();
    // Follows the frame buffer's size. On failure the old buffers and size stay, and every
    // conversion refuses until a resize succeeds.
    bool Resize();

    int GetWidth() override { return _width; }
    int GetHeight() override { return _height; }
    bool GetBytes(IToneMap* toneMap, float gamma, uint8_t* out, int byteFormat, size_t rowAlignment) override;
    bool GetFloats(IToneMap* toneMap, float* out, int floatFormat) override;
    Color4fSSE* GetDisplayBuffer() override { return _displayBuffer.get(); }
    bool UpdateNormalizeByAlpha() override;
    bool UpdateScaled(float factor) override;

    void SetDisplayAttachmentIndex(int index) { _displayAttachment = index; }
    // Shows another attachment at once: once a pass has refreshed the display, it is refreshed
    // again from that attachment as that pass did. The render loop refreshes only after a pass,
    // so a choice made after the frame's last pass was otherwise never shown. Attachments left
    // by a pass stopped part way are not shown: the next finished pass's refresh takes the choice.
    bool ShowAttachment(int index);
    int GetDisplayAttachmentIndex() const { return _displayAttachment; }
    const uint8_t* GetConversionTable() const { return _table; }

    // For callers that must keep conversions out while they change what the server reads.
    void LockServer() override { _lock.Acquire(); }
    void UnlockServer() override { _lock.Release(); }

    // The 8-bit display value of every 16-bit quantised linear value; gamma 0 or below: sRGB.
    static void BuildConversionTable(float gamma, uint8_t* table);

private:
    bool Update(bool normalize, float factor);
    // Refreshes the display buffer as a pass that fills blocks of `pass`'s stride.
    bool UpdateLocked(bool normalize, float factor, int pass);
    // Whether the buffers match the frame buffer's current size.
    bool InStep();
    void FreeUnits();

    IFrameBuffer* _frameBuffer;
    int _displayAttachment = 0;
    int _width = 0;
    int _height = 0;
    // Written by the workers at every refresh: on huge pages (no page walk every 4 KB of their
    // stream) that come zeroed, so that a resize writes nothing and each page is first touched by
    // the worker that fills it.
    Os::ZeroedHugeArray<Color4fSSE> _displayBuffer;
    Os::ZeroedHugeArray<Color4fSSE> _toneMappedBuffer;
    Mutex _lock;
    IImgOpWorkDispatch* _dispatcher = nullptr;
    int _numUnits = 0;
    // n WorkUnitScaleImage and n WorkUnitSRGBConverter.
    IImgOpWorkUnit** _scaleUnits = nullptr;
    IImgOpWorkUnit** _convertUnits = nullptr;
    uint8_t _table[65536];
    float _gamma = 0.0f;
    // How the display was last refreshed, for a refresh from another attachment.
    bool _refreshed = false;
    // The pass the display buffer was last refreshed as: the grid the conversions draw.
    int _refreshedPass = 0;
    bool _lastNormalize = true;
    float _lastFactor = 1.0f;
};

}
