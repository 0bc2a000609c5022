#pragma once

// The record handed to the plug-ins with every render notification (codes 0 pre frame, 1 post
// frame, 2 pre pass, 3 post pass, 4 pre sub-render, 5 post sub-render). Written only on the render
// thread; readers use it during the notification call.
struct RenderProgress
{
    enum Code
    {
        kPreRenderFrame = 0,
        kPostRenderFrame = 1,
        kPreRenderPass = 2,
        kPostRenderPass = 3,
        kPreSubRender = 4,
        kPostSubRender = 5,
    };

    // 1 when a frame starts, then the initial-pass flag of the last pre-pass notification.
    int flag = 0;
    // Negative for fractional first passes.
    int pass = 0;
    // -1 unless the notification is about a sub-render.
    int subRender = -1;
    double renderMs = 0.0;
    double totalMs = 0.0;
};

// The name the window's and translator's code use for the same record.
using RenderNotifyRecord = RenderProgress;
