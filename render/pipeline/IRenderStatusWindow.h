#pragma once

class QWidget;

namespace Corvane::Render {

// A status line at the bottom of a display window: the current pass, a count, the time of the last
// pass and the total time, and whether rendering runs on the CPU or on accelerated hardware.
// The window handle is a Qt widget; this library only passes it through, so it needs no Qt itself.
// SetPassInfo and SetIsHardwareAccelerated may be called from any thread; everything else belongs
// to the thread that owns the parent widget.
class IRenderStatusWindow
{
public:
    virtual ~IRenderStatusWindow() = default;
    virtual void DeleteThis() = 0;
    virtual bool Init(QWidget* parent) = 0;
    virtual bool Destroy() = 0;
    virtual bool Show() = 0;
    virtual bool Hide() = 0;
    virtual int GetHeight() = 0;
    virtual int GetWidth() = 0;
    virtual void ParentWindowResized(int width, int height) = 0;
    virtual void SetIsHardwareAccelerated(bool accelerated) = 0;
    // A negative pass is a fraction of the first pass: -p shows as 1/2^p.
    virtual void SetPassInfo(int pass, int count, float passMs, float totalMs) = 0;
};

// A new status bar; null when memory runs out. Defined by the display library
// (CorvaneRenderDisplay), which is the one that links Qt. Freed with DeleteThis.
IRenderStatusWindow* CreateRenderStatusBar();

}
