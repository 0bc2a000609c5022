#pragma once

// The auto-focus distance: the weighted mean of the depths (first channel, rows in the frame
// buffer's order, row 0 at the top) within w/64 pixels of the focus point (x, y; y up), each
// weighted by 1 - its distance from the point over that radius. Zero and non-finite depths are
// left out; kNoFocusDepth when nothing is left.
constexpr float kNoFocusDepth = 100000.0f;

float MeasureFocusDistance(const float* depths, int width, int height, float focusX, float focusY);
