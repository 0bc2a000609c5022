#pragma once

#include "render/display/GuiThreadTarget.h"
#include "render/pipeline/IFrameBufferDisplay.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMenu;
class QPainter;
class QWidget;

namespace Corvane::Render {

class DisplayBackBuffer;
class EmbeddedDisplayWidget;

// A child widget that shows the picture of a frame buffer (or of the adaptive sampler's channels)
// while it renders: a back buffer filled through the tone map, painted 1:1 or zoomed by powers of
// two and centred in the parent, a context menu to end the session, pick what is shown and switch
// display modes, and callbacks for the caller.
//
// Update may be called from any thread: it fills the back buffer under its lock and asks the GUI
// thread to repaint. Everything else belongs to the GUI thread.
class DisplayEmbedded_Qt : public IFrameBufferDisplayEmbedded
{
public:
    // Command identifiers of the context menu.
    enum Command
    {
        kCommandEndSession = 0,
        kCommandClose = 1,
        kCommandDisplayColor = 3,
        kCommandFirstChannel = 4,
        kCommandLastChannel = 104,
        kCommandFirstAttachment = 105,
        kCommandLastAttachment = 205,
        kCommandFirstDisplayMode = 206,
        kCommandLastDisplayMode = 306,
        kCommandFirstItem = 307,
    };
    static constexpr int kMinZoom = -8;
    static constexpr int kMaxZoom = 16;
    static constexpr int kMargin = 5;

    DisplayEmbedded_Qt();
    ~DisplayEmbedded_Qt() override;
    DisplayEmbedded_Qt(const DisplayEmbedded_Qt&) = delete;
    DisplayEmbedded_Qt& operator=(const DisplayEmbedded_Qt&) = delete;

    void DeleteThis() override { delete this; }
    bool Init(IFrameBuffer* frameBuffer, IMgrConsole* console) override;
    bool Create(int width, int height, QWidget* parent) override;
    void Update() override;
    void Show() override;
    void Hide() override;
    IRenderStatusWindow* GetStatusWindow() override { return _statusWindow; }
    IMgrDisplayModes* GetMgrDisplayModes() override;
    bool SetFrameBuffer(IFrameBuffer* frameBuffer) override;
    void SetMgrDisplayModes(IMgrDisplayModes* displayModes) override;
    void SetToneMap(IToneMap* toneMap) override;
    void SetAdaptiveFrameSampler(IAdaptiveFrameSampler* sampler) override;
    void SetGamma(float gamma) override;
    float GetGamma() override;
    void AddCallback(IFrameBufferDisplayCallback* callback) override;
    void RemoveCallback(IFrameBufferDisplayCallback* callback) override;
    IFrameBufferDisplayMouseHandler* SetMouseHandler(IFrameBufferDisplayMouseHandler* handler) override;
    Vector2i ScreenToImage(const Vector2i& screenPoint) override;
    Vector2i ImageToScreen(const Vector2i& imagePoint) override;

    void SetStatusWindow(IRenderStatusWindow* statusWindow) override { _statusWindow = statusWindow; }
    void FitParentToImage() override;
    void ParentResized() override;
    void GetClientSize(int* width, int* height) override;
    void Zoom(int direction, Vector2i* screenPoint) override;
    void EnableContextMenu() override { _contextMenuEnabled = true; }
    void DisableContextMenu() override { _contextMenuEnabled = false; }
    bool AddMenuItem(const char* text, int* id) override;
    void RemoveMenuItem(int id) override;

    // The context menu as it would open now; every action carries its command identifier as its
    // data. The caller owns it.
    QMenu* BuildContextMenu();
    // Carries out a command of the context menu; unknown identifiers are ignored.
    void HandleCommand(int command);

    QWidget* GetWindow() const;
    int GetZoom() const { return _zoom; }
    Vector2i GetImageOffset() const { return {_offsetX, _offsetY}; }
    Vector2i GetScrollPosition() const { return {_scrollX, _scrollY}; }
    Vector2i GetScrollLimit() const { return {_scrollLimitX, _scrollLimitY}; }
    bool IsContextMenuEnabled() const { return _contextMenuEnabled; }
    DisplayBackBuffer* GetBackBuffer() const { return _backBuffer.get(); }

private:
    friend class EmbeddedDisplayWidget;

    struct MenuItem
    {
        std::string text;
        int id;
    };

    void Paint(QPainter& painter);
    // True when the mouse handler consumed the event.
    bool OfferMouse(int event, int x, int y);
    void ShowContextMenu(int x, int y);
    void Notify(int code);
    void WindowDestroyed();
    void ComputeImageOffset();
    void ComputeScrollBars();
    int StatusHeight();
    void ReportError(const char* text);

    IFrameBufferDisplayMouseHandler* _mouseHandler = nullptr;
    IFrameBuffer* _frameBuffer = nullptr;
    IMgrConsole* _console = nullptr;
    std::unique_ptr<DisplayBackBuffer> _backBuffer;
    EmbeddedDisplayWidget* _window = nullptr;
    QWidget* _parent = nullptr;
    int _imageWidth = 0;
    int _imageHeight = 0;
    int _offsetX = 0;
    int _offsetY = 0;
    int _scrollX = 0;
    int _scrollY = 0;
    int _scrollLimitX = 0;
    int _scrollLimitY = 0;
    int _zoom = 0;
    bool _contextMenuEnabled = true;
    IRenderStatusWindow* _statusWindow = nullptr;
    std::vector<IFrameBufferDisplayCallback*> _callbacks;
    bool _notifying = false;
    std::vector<IFrameBufferDisplayCallback*> _removeAfterNotifying;
    // By command identifier, which also keeps them in the order they were added.
    std::map<int, MenuItem> _menuItems;
    int _nextItemId = IFrameBufferDisplayCallback::kEventFirstMenuItem;
    int _nextCommandId = kCommandFirstItem;

    // What Update reads; Update may run on the render thread while the GUI thread changes it.
    std::mutex _sourceLock;
    IAdaptiveFrameSampler* _sampler = nullptr;
    bool _showSamplerChannel = false;
    int _samplerChannel = 0;
    int _attachmentIndex = 0;
    IToneMap* _toneMap = nullptr;
    float _gamma = 0.0f;
    IMgrDisplayModes* _displayModes = nullptr;

    GuiThreadTarget _target;
};

}
