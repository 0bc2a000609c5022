/*
 * Measures the focus distance in one pass over a small square of the depth buffer around the focus
 * point, keeping a weighted sum and the total weight.
 */
#include "server/engine/translator/HLAutoFocus.h"

#include <algorithm>
#include <cmath>

float MeasureFocusDistance(const float* depths, int width, int height, float focusX, float focusY)
{
    if (!depths || width <= 0 || height <= 0)
        return kNoFocusDepth;
    const double radius = width * 0.015625;
    const double cx = width * static_cast<double>(focusX);
    const double cy = (1.0 - static_cast<double>(focusY)) * height;
    // The square is clipped to the frame. At 640 by 480 with focus (0.5, 0.25), the radius is 10
    // and the centre (320, 360), giving columns 310 to 330 and rows 350 to 370.
    const int i0 = std::max(0, static_cast<int>(cx - radius));
    const int i1 = std::min(width - 1, static_cast<int>(cx + radius));
    const int j0 = std::max(0, static_cast<int>(cy - radius));
    const int j1 = std::min(height - 1, static_cast<int>(cy + radius));
    double sum = 0.0;
    double weight = 0.0;
    for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
            const double dx = (i - cx) / radius;
            const double dy = (j - cy) / radius;
            const double d = std::sqrt(dx * dx + dy * dy);
            const float v = depths[static_cast<size_t>(j) * static_cast<size_t>(width) + static_cast<size_t>(i)];
            // A ray that met nothing, or a broken sample, says nothing about where the focus lies.
            if (d >= 1.0 || v == 0.0f || !std::isfinite(v))
                continue;
            sum += v * (1.0 - d);
            weight += 1.0 - d;
        }
    }
    return weight > 0.0 ? static_cast<float>(sum / weight) : kNoFocusDepth;
}
