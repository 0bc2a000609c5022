/*
 * Copies the picture through unchanged and, on the chosen passes, writes the input's pixels to a
 * dump file. MapColors decides whether the pass is written and whether it starts the file; Write
 * does the file work and reports failures to the console, so they never stop the render.
 */
#include "render/sampling/ToneMapDataSpy.h"

#include "core/IMgrConsole.h"
#include "render/sampling/IMgrToneMaps.h"
#include "render/sampling/ToneMapNOP.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Corvane::Render {

// Nothing reads this variable: its initialiser does the registering, and the attribute keeps it
// from being dropped as unused.
[[gnu::used]] static const uint64_t s_registeredToneMapDataSpy = RegisterToneMap<ToneMapDataSpy>();

namespace {

// Lowest byte first whatever the machine's own order: 0xF001F002 becomes 02 F0 01 F0.
void PutU32(unsigned char* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

void ToneMapDataSpy::InitSession(int width, int height)
{
    _width = width;
    _height = height;
}

void ToneMapDataSpy::MapColors(Color4fSSE* in, Color4fSSE* out)
{
    CopyPixels(in, out, _width, _height);
    if (_singleFrameOnly) {
        if (_pass == _frameToSave)
            Write(in, true);
    } else {
        Write(in, _pass == 0);
    }
}

void ToneMapDataSpy::Write(const Color4fSSE* image, bool fresh)
{
    if (_fileName.empty() || _width <= 0 || _height <= 0)
        return;
    std::FILE* file = std::fopen(_fileName.c_str(), fresh ? "wb" : "ab");
    if (!file) {
        // Saved at once, because the console call may change errno before the message is made.
        const int error = errno;
        GetMgrConsole()->Error("ToneMapDataSpy: cannot open \"%s\": %s\n", _fileName.c_str(), std::strerror(error));
        return;
    }
    bool written = true;
    if (fresh) {
        unsigned char header[20];
        PutU32(header, kMagic);
        PutU32(header + 4, 1);
        PutU32(header + 8, static_cast<uint32_t>(_width));
        PutU32(header + 12, static_cast<uint32_t>(_height));
        PutU32(header + 16, 1);
        written = std::fwrite(header, sizeof(header), 1, file) == 1;
    }
    // Pixels go out as they lie in memory: four little-endian floats per pixel on this platform.
    const size_t rowBytes = static_cast<size_t>(_width) * sizeof(Color4fSSE);
    for (int y = 0; written && y < _height; ++y)
        written = std::fwrite(image + static_cast<size_t>(y) * _width, rowBytes, 1, file) == 1;
    // Closed even after a failed write. Closing flushes what is still buffered, so a full disk may
    // show only here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        GetMgrConsole()->Error("ToneMapDataSpy: cannot write \"%s\"\n", _fileName.c_str());
}

}
