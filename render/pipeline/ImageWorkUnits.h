#pragma once

#include "core/Color.h"
#include "render/pipeline/IImgOpWorkDispatch.h"

#include <cstddef>
#include <cstdint>

namespace Corvane::Render {

class FrameBufferDisplayDataServer;

// Refreshes a display image from accumulated colour, on interleaved rows (index, index + count,
// ...): normalised by alpha (by 1 where it is exactly 0), copied (factor exactly 1) or with all
// four channels scaled. With a block size d above 1 (a fractional pass, which rendered the corner
// of each d x d block only) it refreshes the corners alone, on interleaved rows of blocks, and
// gives each block its corner's value.
class WorkUnitScaleImage : public IImgOpWorkUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;

    const Color4fSSE* source = nullptr;
    Color4fSSE* destination = nullptr;
    int width = 0;
    int height = 0;
    bool normalize = false;
    float factor = 1.0f;
    int blockSize = 1;

private:
    void _Refresh(const Color4fSSE* src, Color4fSSE* dst, size_t count) const;
};

// Raises R, G and B to a power on interleaved rows; alpha is copied. A power of exactly 1 copies.
class WorkUnitGammaImage : public IImgOpWorkUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;

    const Color4fSSE* source = nullptr;
    Color4fSSE* destination = nullptr;
    int width = 0;
    int height = 0;
    float power = 1.0f;
};

// Converts the rendered pixels of its band (rows and columns on the pass stride) to bytes through
// the server's conversion table.
class WorkUnitSRGBConverter : public IImgOpWorkUnit
{
public:
    void Run(int index, int count, IImgOpWorkDispatch* dispatch) override;

    FrameBufferDisplayDataServer* server = nullptr;
    const Color4fSSE* source = nullptr;
    uint8_t* destination = nullptr;
    int byteFormat = 0;
    size_t rowAlignment = 1;
};

// Every pixel with its four channels divided by its alpha, or by 1 where the alpha is exactly 0.
void NormalizeByAlpha(const Color4fSSE* source, Color4fSSE* destination, size_t count);

// Bytes per pixel of a byte format; 0 for a format that does not exist.
int BytesPerPixel(int byteFormat);
// The byte offset of channel 0-3 (R, G, B, A) inside a pixel of a byte format; -1 where the
// format has no such channel.
int ByteOffset(int byteFormat, int channel);
// Width x bytes per pixel rounded up to the alignment (at least 1).
size_t RowPitch(int width, int bytesPerPixel, size_t rowAlignment);

}
