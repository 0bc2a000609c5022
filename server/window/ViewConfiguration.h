#pragma once

// The size class of the main window's graphics view, chosen from its width. Reticles and
// coach-mark layers switch to smaller images or hide in the smaller classes.
enum ViewConfiguration
{
    ViewLarge = 0,  // 800 pixels and more
    ViewMedium = 1, // 550 to 799
    ViewSmall = 2,  // 300 to 549
    ViewTiny = 3    // under 300
};
