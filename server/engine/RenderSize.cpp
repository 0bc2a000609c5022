/*
 * Holds picture sizes to the permitted range and turns a size into the memory its session needs,
 * as a byte count and as text.
 */
#include "server/engine/RenderSize.h"

#include "core/IMgrConsole.h"

#include <algorithm>
#include <cstdio>

namespace RenderSize {

bool Clamp(int& width, int& height, const char* what, Corvane::IMgrConsole* console)
{
    const int w = std::clamp(width, kMin, kMax);
    const int h = std::clamp(height, kMin, kMax);
    if (w == width && h == height)
        return true;
    if (console)
        console->Warning("%s %dx%d is out of range; %dx%d is used\n", what, width, height, w, h);
    width = w;
    height = h;
    return false;
}

uint64_t SessionBytes(int width, int height)
{
    // Widening each side first keeps the product from overflowing int: 16384 x 16384 at 136 bytes
    // is 36507222016, which Readable gives as "34.0 GB". A negative side counts as 0.
    return static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0)) * kSessionBytesPerPixel;
}

std::string Readable(uint64_t bytes)
{
    char text[32];
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mb >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f GB", mb / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f MB", mb);
    return text;
}

}
