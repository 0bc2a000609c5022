#pragma once

#include "core/Vector.h"

#include <string>

class QWidget;

namespace Corvane {
class IMgrConsole;
}

namespace Corvane::Render {

class IAdaptiveFrameSampler;
class IFrameBuffer;
class IMgrDisplayModes;
class IRenderStatusWindow;
class IToneMap;

// Told about a display's own events. A display keeps no pointer to its callback after
// DisplayReleased.
class IFrameBufferDisplayCallback
{
public:
    enum EventCode
    {
        kEventWindowDestroyed = 0,
        kEventDisplayDeleted = 1,
        kEventEndSession = 2,
        // Codes from here on are the identifiers of menu items added with AddMenuItem.
        kEventFirstMenuItem = 3,
    };

    virtual ~IFrameBufferDisplayCallback() = default;
    virtual void DisplayReleased() = 0;
    virtual void DisplayEvent(int code) = 0;
};

// Sees the display's mouse input first; returns true when it consumed the event.
class IFrameBufferDisplayMouseHandler
{
public:
    enum MouseEvent
    {
        kMouseLeftDown = 1,
        kMouseRightDown = 2,
        kMouseLeftUp = 3,
        kMouseMove = 5,
        kMouseLeftDoubleClick = 6,
    };

    virtual ~IFrameBufferDisplayMouseHandler() = default;
    // `position` is in the window's own (client) coordinates.
    virtual bool HandleMouse(QWidget* window, int event, const Vector2i* position) = 0;
};

// A window showing a frame buffer's picture while it renders. Window handles are Qt widgets; this
// library only passes them through. Update may be called from any thread (typically the render
// thread); everything else belongs to the thread that owns the widgets.
class IFrameBufferDisplay
{
public:
    virtual ~IFrameBufferDisplay() = default;
    virtual void DeleteThis() = 0;
    virtual bool Init(IFrameBuffer* frameBuffer, IMgrConsole* console) = 0;
    virtual bool Create(int width, int height, QWidget* parent) = 0;
    virtual void Update() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual IRenderStatusWindow* GetStatusWindow() = 0;
    virtual IMgrDisplayModes* GetMgrDisplayModes() = 0;
    virtual bool SetFrameBuffer(IFrameBuffer* frameBuffer) = 0;
    virtual void SetMgrDisplayModes(IMgrDisplayModes* displayModes) = 0;
    virtual void SetToneMap(IToneMap* toneMap) = 0;
    virtual void SetAdaptiveFrameSampler(IAdaptiveFrameSampler* sampler) = 0;
    // 0 or below selects the sRGB curve.
    virtual void SetGamma(float gamma) = 0;
    virtual float GetGamma() = 0;
    virtual void AddCallback(IFrameBufferDisplayCallback* callback) = 0;
    virtual void RemoveCallback(IFrameBufferDisplayCallback* callback) = 0;
    // Returns the handler it replaces.
    virtual IFrameBufferDisplayMouseHandler* SetMouseHandler(IFrameBufferDisplayMouseHandler* handler) = 0;
    virtual Vector2i ScreenToImage(const Vector2i& screenPoint) = 0;
    virtual Vector2i ImageToScreen(const Vector2i& imagePoint) = 0;
};

// A child window placed in a widget of the caller.
class IFrameBufferDisplayEmbedded : public IFrameBufferDisplay
{
public:
    virtual void SetStatusWindow(IRenderStatusWindow* statusWindow) = 0;
    virtual void FitParentToImage() = 0;
    virtual void ParentResized() = 0;
    virtual void GetClientSize(int* width, int* height) = 0;
    // A positive direction zooms out, zero or a negative one zooms in; the zoom stays within
    // -8 and 16. The screen point comes back converted to the window's own coordinates.
    virtual void Zoom(int direction, Vector2i* screenPoint) = 0;
    virtual void EnableContextMenu() = 0;
    virtual void DisableContextMenu() = 0;
    // `text` is UTF-8; `*id` receives the item identifier that DisplayEvent reports when it is chosen.
    virtual bool AddMenuItem(const char* text, int* id) = 0;
    virtual void RemoveMenuItem(int id) = 0;
};

// A top-level window holding an embedded display and a status bar.
class IFrameBufferDisplayFloating : public IFrameBufferDisplay
{
public:
    virtual void DisableClosing() = 0;
    virtual void EnableClosing() = 0;
    virtual QWidget* GetHWND() = 0;
    virtual void SetTitle(const std::string& utf8Title) = 0;
    virtual void BringToFront() = 0;
    virtual bool AddMenuItem(const char* text, int* id) = 0;
    virtual void RemoveMenuItem(int id) = 0;
};

enum FrameBufferDisplayType
{
    Embedded = 0,
    Floating = 1,
};

// A new embedded or floating display; null for any other type or when memory runs out. Defined by
// the display library (CorvaneRenderDisplay), which is the one that links Qt. Freed with DeleteThis.
IFrameBufferDisplay* CreateFrameBufferDisplay(FrameBufferDisplayType type);

}
