#pragma once

#include <cstddef>
#include <cstdint>

namespace Corvane::Render {

// The per-pixel histogram of a pass's own values: 16 bins per channel (red, green, blue).
struct PixelHistogram
{
    float bins[48];
    uint32_t count;
    float rootCount;
};
static_assert(sizeof(PixelHistogram) == 200);

// Whether two histograms could come from the same distribution: false when either is empty;
// otherwise per channel the mean chi-square-like distance over the non-empty bins, the largest of
// which (`distance`) must stay below the threshold. Gives up as soon as the mean can no longer
// fall below it.
bool HistogramsAlike(const PixelHistogram& a, const PixelHistogram& b, float threshold, float& distance);
// The same answer and distance, bit for bit, computed one bin per vector lane (16-wide where the
// processor has it).
bool HistogramsAlikeFast(const PixelHistogram& a, const PixelHistogram& b, float threshold, float& distance);

// HistogramsAlike for up to 16 pairs at once (`count`), pair i being (a[i], b[i]): bit i of the
// result its answer and, when alike, distances[i] its distance, bit for bit (the other entries are
// not written). Faster than one test at a time, as no pair's answer waits on a branch; what the
// filter calls.
uint32_t HistogramsAlikeMany(const PixelHistogram* const* a, const PixelHistogram* const* b, int count,
                             float threshold, float* distances);

}
