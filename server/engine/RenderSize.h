#pragma once

// The one rule for the size of the picture, wherever the size comes from (the host's session, the
// stored "WindowSize", a resize), and what a session of a size needs of the memory.

#include <cstdint>
#include <string>

namespace Corvane {
class IMgrConsole;
}

namespace RenderSize {

constexpr int kMin = 1;
constexpr int kMax = 16384;

// Bytes a render session keeps per pixel at its peak: its frame buffer's attachments, the display
// data, the tone maps' and the sampler's buffers (measured: 126 to 136 bytes over a first frame at
// one to sixteen million pixels).
constexpr uint64_t kSessionBytesPerPixel = 136;

// The size within [kMin, kMax] on each side. When it was not, one Warning on the console (when
// there is one) names `what`, the size asked and the size used; false then.
bool Clamp(int& width, int& height, const char* what, Corvane::IMgrConsole* console);

// What a session of width x height needs of the memory, about.
uint64_t SessionBytes(int width, int height);

// "1.5 GB", "640 MB": a size of memory for a person to read.
std::string Readable(uint64_t bytes);

}
