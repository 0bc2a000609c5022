/*
 * Shows a frame buffer in a child widget of the caller's window. Update picks the source, a
 * sampler channel or a frame buffer attachment, fills the back buffer from it under _sourceLock
 * and posts a repaint; the widget's paint event then comes back through Paint. Mouse events go
 * from the widget to the mouse handler and, if it leaves them, to the context menu or the parent.
 * Menu entries carry command numbers, which HandleCommand turns into a new source, a new display
 * mode or an event for the callbacks. Init comes before Create, since errors are reported only
 * once there is a console.
 */
#include "render/display/DisplayEmbedded_Qt.h"

#include "core/IMgrConsole.h"
#include "render/display/DisplayBackBuffer.h"
#include "render/pipeline/IAdaptiveFrameSampler.h"
#include "render/pipeline/IDisplayDataServer.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/IMgrDisplayModes.h"
#include "render/pipeline/IRenderStatusWindow.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWidget>

#include <algorithm>
#include <new>

namespace Corvane::Render {

namespace {

const QColor kBackground(128, 128, 128);

// The display modes in their menu order; the position is the mode.
const char* const kDisplayModeTexts[] = {
    "Realistic", "Ambient Occlusion", "Ambient Occlusion(2)", "Simple Lighting", "Fast Image-Based Lighting",
};

// Turns a distance in window pixels into image pixels: 10 becomes 2 at zoom 2 and 20 at zoom -1.
// Division rounds toward zero where a right shift would round down, so -3 at zoom 2 gives 0 and
// not -1.
int ScaleToImage(int distance, int zoom)
{
    return zoom > 0 ? distance / (1 << zoom) : distance * (1 << -zoom);
}

// The reverse of ScaleToImage, less what its rounding lost: at zoom 2, 10 goes to 2 and comes back
// as 8.
int ScaleToScreen(int distance, int zoom)
{
    return zoom > 0 ? distance * (1 << zoom) : distance / (1 << -zoom);
}

}

// The display's own window. Mouse input goes to the display first; what it leaves alone is
// ignored, which hands it on to the parent widget as Qt propagates mouse events.
class EmbeddedDisplayWidget : public QWidget
{
public:
    EmbeddedDisplayWidget(DisplayEmbedded_Qt* display, QWidget* parent) : QWidget(parent), _display(display)
    {
        // Without tracking, Qt reports moves only while a button is held.
        setMouseTracking(true);
        // Qt then does not erase the widget before painting, which Paint makes up for by filling
        // the whole area.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(QStringLiteral("Corvane"));
        setWindowTitle(QStringLiteral("Corvane"));
    }
    // Also runs when the parent widget deletes its children before the display ends. The display
    // clears its pointer in WindowDestroyed, so its own destructor does not delete the widget
    // again.
    ~EmbeddedDisplayWidget() override
    {
        if (_display)
            _display->WindowDestroyed();
    }
    void Forget() { _display = nullptr; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!_display)
            return;
        QPainter painter(this);
        _display->Paint(painter);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            Offer(event, IFrameBufferDisplayMouseHandler::kMouseLeftDown);
        else if (event->button() == Qt::RightButton)
            Offer(event, IFrameBufferDisplayMouseHandler::kMouseRightDown);
        else
            event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            Offer(event, IFrameBufferDisplayMouseHandler::kMouseLeftUp);
        else
            event->ignore();
    }
    // Qt sends press, release, double click, release, so the handler gets this code in place of a
    // second left press.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            Offer(event, IFrameBufferDisplayMouseHandler::kMouseLeftDoubleClick);
        else
            event->ignore();
    }
    void mouseMoveEvent(QMouseEvent* event) override { Offer(event, IFrameBufferDisplayMouseHandler::kMouseMove); }

private:
    // The handler comes first, so one that takes the right press also keeps the context menu from
    // opening.
    void Offer(QMouseEvent* event, int code)
    {
        const QPoint position = event->pos();
        if (_display && _display->OfferMouse(code, position.x(), position.y())) {
            event->accept();
            return;
        }
        if (_display && code == IFrameBufferDisplayMouseHandler::kMouseRightDown && _display->_contextMenuEnabled) {
            event->accept();
            _display->ShowContextMenu(position.x(), position.y());
            return;
        }
        event->ignore();
    }

    DisplayEmbedded_Qt* _display;
};

DisplayEmbedded_Qt::DisplayEmbedded_Qt() = default;

DisplayEmbedded_Qt::~DisplayEmbedded_Qt()
{
    Notify(IFrameBufferDisplayCallback::kEventDisplayDeleted);
    // Its destruction reports the window's end to the callbacks, which are still registered.
    delete _window;
    {
        // Taken so that the buffer is not freed in the middle of a fill.
        std::lock_guard<std::mutex> hold(_sourceLock);
        _backBuffer.reset();
    }
    std::vector<IFrameBufferDisplayCallback*> callbacks;
    // Emptied before the walk, so a callback that removes itself in DisplayReleased does not
    // change the list being walked.
    callbacks.swap(_callbacks);
    for (IFrameBufferDisplayCallback* callback : callbacks)
        callback->DisplayReleased();
}

// Silent until Init has given a console. The text goes in as an argument, so a percent sign in it
// is not taken for a format.
void DisplayEmbedded_Qt::ReportError(const char* text)
{
    if (_console)
        _console->Error("%s\n", text);
}

bool DisplayEmbedded_Qt::Init(IFrameBuffer* frameBuffer, IMgrConsole* console)
{
    if (!frameBuffer || !console)
        return false;
    std::lock_guard<std::mutex> hold(_sourceLock);
    _frameBuffer = frameBuffer;
    _console = console;
    return true;
}

// Size and back buffer are set before the parent and the window are checked, and they stay set
// when those checks fail.
bool DisplayEmbedded_Qt::Create(int width, int height, QWidget* parent)
{
    {
        std::lock_guard<std::mutex> hold(_sourceLock);
        _imageWidth = width;
        _imageHeight = height;
        if (!_backBuffer) {
            _backBuffer.reset(new (std::nothrow) DisplayBackBuffer());
            if (!_backBuffer) {
                ReportError("Error creating display back buffer: out of memory");
                return false;
            }
        }
        if (!_backBuffer->Resize(width, height)) {
            if (_console)
                _console->Error("Error creating a %d x %d display back buffer\n", width, height);
            return false;
        }
    }
    _parent = parent;
    if (!parent) {
        // A child window needs a parent to live in.
        ReportError("Error creating display window: no parent window");
        return false;
    }
    if (_window) {
        ReportError("Error creating display window: the display already has one");
        return false;
    }
    _window = new (std::nothrow) EmbeddedDisplayWidget(this, parent);
    if (!_window) {
        ReportError("Error creating display window: out of memory");
        return false;
    }
    // One margin in from the parent's corner; FitParentToImage leaves room for the same margin on
    // both sides.
    _window->setGeometry(kMargin, kMargin, width, height);
    _window->show();
    // Undone by the Attach(nullptr) in WindowDestroyed, so the target does not keep a window that
    // is gone.
    _target.Attach(_window);
    return true;
}

// A sampler wins while its channel is to be shown; otherwise the frame buffer's chosen attachment
// is used. With neither, the buffer keeps its last picture and is only repainted.
void DisplayEmbedded_Qt::Update()
{
    {
        std::lock_guard<std::mutex> hold(_sourceLock);
        if (!_backBuffer)
            return;
        IDisplayDataServer* data = nullptr;
        if (_sampler && _showSamplerChannel) {
            _sampler->SetDisplayChan(_samplerChannel);
            data = _sampler->GetDisplayDataServer();
        } else if (_frameBuffer) {
            _frameBuffer->SetDisplayAttachment(_attachmentIndex);
            data = _frameBuffer->GetDisplayDataServer();
        }
        if (data)
            _backBuffer->Fill(data, _toneMap, _gamma);
    }
    // Widgets may be touched only on the GUI thread, while a fill may run on another. _window is
    // tested inside the posted call because it may have ended by the time that runs.
    _target.Post([this] {
        if (_window)
            _window->update();
    });
}

void DisplayEmbedded_Qt::Show()
{
    if (!_window)
        return;
    _window->show();
    if (_parent)
        _parent->update();
}

void DisplayEmbedded_Qt::Hide()
{
    if (_window)
        _window->hide();
}

IMgrDisplayModes* DisplayEmbedded_Qt::GetMgrDisplayModes()
{
    std::lock_guard<std::mutex> hold(_sourceLock);
    return _displayModes;
}

bool DisplayEmbedded_Qt::SetFrameBuffer(IFrameBuffer* frameBuffer)
{
    std::lock_guard<std::mutex> hold(_sourceLock);
    _frameBuffer = frameBuffer;
    return true;
}

void DisplayEmbedded_Qt::SetMgrDisplayModes(IMgrDisplayModes* displayModes)
{
    std::lock_guard<std::mutex> hold(_sourceLock);
    _displayModes = displayModes;
}

void DisplayEmbedded_Qt::SetToneMap(IToneMap* toneMap)
{
    std::lock_guard<std::mutex> hold(_sourceLock);
    _toneMap = toneMap;
}

void DisplayEmbedded_Qt::SetAdaptiveFrameSampler(IAdaptiveFrameSampler* sampler)
{
    std::lock_guard<std::mutex> hold(_sourceLock);
    _sampler = sampler;
}

void DisplayEmbedded_Qt::SetGamma(float gamma)
{
    {
        std::lock_guard<std::mutex> hold(_sourceLock);
        if (gamma == _gamma)
            return;
        _gamma = gamma;
    }
    // Update takes _sourceLock itself, so calling it with the lock still held would deadlock.
    Update();
}

float DisplayEmbedded_Qt::GetGamma()
{
    std::lock_guard<std::mutex> hold(_sourceLock);
    return _gamma;
}

void DisplayEmbedded_Qt::AddCallback(IFrameBufferDisplayCallback* callback)
{
    if (std::find(_callbacks.begin(), _callbacks.end(), callback) == _callbacks.end())
        _callbacks.push_back(callback);
}

// Erasing while Notify walks the list would shift the entries behind and make it skip one. The
// removal is noted instead: Notify passes over the callback from then on and erases it after the
// walk.
void DisplayEmbedded_Qt::RemoveCallback(IFrameBufferDisplayCallback* callback)
{
    if (_notifying) {
        _removeAfterNotifying.push_back(callback);
        return;
    }
    std::erase(_callbacks, callback);
}

void DisplayEmbedded_Qt::Notify(int code)
{
    _notifying = true;
    // By index: a callback may add another while it is told.
    for (size_t i = 0; i < _callbacks.size(); ++i) {
        // The size is read anew each round, so a callback added during the walk is told of this
        // event too.
        IFrameBufferDisplayCallback* callback = _callbacks[i];
        if (std::find(_removeAfterNotifying.begin(), _removeAfterNotifying.end(), callback) ==
            _removeAfterNotifying.end())
            callback->DisplayEvent(code);
    }
    _notifying = false;
    for (IFrameBufferDisplayCallback* callback : _removeAfterNotifying)
        std::erase(_callbacks, callback);
    _removeAfterNotifying.clear();
}

IFrameBufferDisplayMouseHandler* DisplayEmbedded_Qt::SetMouseHandler(IFrameBufferDisplayMouseHandler* handler)
{
    IFrameBufferDisplayMouseHandler* previous = _mouseHandler;
    _mouseHandler = handler;
    return previous;
}

// True means the handler has taken the event; without a handler none is taken. The position is in
// the widget's own pixels, not in image pixels.
bool DisplayEmbedded_Qt::OfferMouse(int event, int x, int y)
{
    if (!_mouseHandler)
        return false;
    const Vector2i position(x, y);
    return _mouseHandler->HandleMouse(_window, event, &position);
}

// Goes from global to widget coordinates, takes off the centring offset and then scales: with an
// offset of 100 at zoom 1, widget x 140 is image x 20. Without a window the point counts as
// already relative to one.
Vector2i DisplayEmbedded_Qt::ScreenToImage(const Vector2i& screenPoint)
{
    QPoint client(screenPoint.x, screenPoint.y);
    if (_window)
        client = _window->mapFromGlobal(client);
    return {ScaleToImage(client.x() - _offsetX, _zoom), ScaleToImage(client.y() - _offsetY, _zoom)};
}

// The same steps backwards: at zoom 1 with an offset of 100, image x 20 scales to 40 and lands on
// widget x 140, which is then made global.
Vector2i DisplayEmbedded_Qt::ImageToScreen(const Vector2i& imagePoint)
{
    QPoint client(ScaleToScreen(imagePoint.x, _zoom) + _offsetX, ScaleToScreen(imagePoint.y, _zoom) + _offsetY);
    if (_window)
        client = _window->mapToGlobal(client);
    return {client.x(), client.y()};
}

int DisplayEmbedded_Qt::StatusHeight()
{
    return _statusWindow ? _statusWindow->GetHeight() : 0;
}

void DisplayEmbedded_Qt::FitParentToImage()
{
    if (!_window || !_parent)
        return;
    // A widget's size is its client area; the frame comes on top for a top-level one.
    _parent->resize(_imageWidth + 2 * kMargin, _imageHeight + 2 * kMargin + StatusHeight());
    ComputeScrollBars();
}

void DisplayEmbedded_Qt::ParentResized()
{
    if (!_window || !_parent)
        return;
    // From the first resize on, the window fills the parent down to the status window, without the
    // margin it was created with. The height stops at 0 when the parent is lower than the status
    // window.
    _window->setGeometry(0, 0, _parent->width(), std::max(0, _parent->height() - StatusHeight()));
    ComputeImageOffset();
    ComputeScrollBars();
    _window->update();
}

// Either pointer may be null when the caller wants one size only. Both sizes are 0 while the
// window or the parent is missing.
void DisplayEmbedded_Qt::GetClientSize(int* width, int* height)
{
    int w = 0, h = 0;
    if (_window && _parent) {
        w = _parent->width();
        h = _parent->height() - StatusHeight();
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
}

// Centres the picture on each axis where its unzoomed size is smaller than the client area: 640 in
// 800 gives an offset of 80. Such an axis has nothing to scroll, so its position returns to 0.
void DisplayEmbedded_Qt::ComputeImageOffset()
{
    _offsetX = 0;
    _offsetY = 0;
    if (!_parent)
        return;
    const int clientWidth = _parent->width();
    const int clientHeight = _parent->height() - StatusHeight();
    if (_imageWidth < clientWidth) {
        _offsetX = (clientWidth - _imageWidth) / 2;
        _scrollX = 0;
    }
    if (_imageHeight < clientHeight) {
        _offsetY = (clientHeight - _imageHeight) / 2;
        _scrollY = 0;
    }
}

void DisplayEmbedded_Qt::ComputeScrollBars()
{
    if (!_window || !_parent)
        return;
    // The picture is not scrolled: the limits only keep the remembered position in range.
    const int clientWidth = _parent->width();
    const int clientHeight = _parent->height() - StatusHeight();
    // For an image 1000 wide in a client of 800, zoom 1 shows 400 image pixels and leaves a limit
    // of 600; zoom -1 would show 1600, and the limit is -600.
    _scrollLimitX = _imageWidth - ScaleToImage(clientWidth, _zoom);
    _scrollLimitY = _imageHeight - ScaleToImage(clientHeight, _zoom);
    // std::clamp needs an upper bound no lower than the lower one, so a negative limit is raised
    // to 0 first.
    _scrollX = std::clamp(_scrollX, 0, std::max(0, _scrollLimitX));
    _scrollY = std::clamp(_scrollY, 0, std::max(0, _scrollLimitY));
}

// A positive direction zooms out one step, anything else zooms in, and a step past either end
// changes nothing. The point comes in as global coordinates and is handed back relative to the
// window; without one, the window's top left corner serves as the cursor.
void DisplayEmbedded_Qt::Zoom(int direction, Vector2i* screenPoint)
{
    if (!_window)
        return;
    const int zoom = direction > 0 ? _zoom - 1 : _zoom + 1;
    if (zoom < kMinZoom || zoom > kMaxZoom)
        return;
    QPoint client;
    if (screenPoint) {
        client = _window->mapFromGlobal(QPoint(screenPoint->x, screenPoint->y));
        *screenPoint = Vector2i(client.x(), client.y());
    }
    // Kept because the new scroll position needs the view from before as well. With no offsets and
    // no scroll, a cursor at x 300 is over image x 300 at zoom 0 and over 150 at zoom 1, so the
    // position becomes 150.
    const int oldZoom = _zoom;
    const int oldOffsetX = _offsetX;
    const int oldOffsetY = _offsetY;
    _zoom = zoom;
    if (_parent)
        _parent->update();
    ComputeImageOffset();
    // The image point under the cursor before, less the one under it now, moves the view.
    _scrollX = std::max(0, ScaleToImage(client.x() - oldOffsetX, oldZoom) + _scrollX -
                               ScaleToImage(client.x() - _offsetX, _zoom));
    _scrollY = std::max(0, ScaleToImage(client.y() - oldOffsetY, oldZoom) + _scrollY -
                               ScaleToImage(client.y() - _offsetY, _zoom));
    _window->update();
}

void DisplayEmbedded_Qt::Paint(QPainter& painter)
{
    if (!_window)
        return;
    const int clientWidth = _window->width();
    const int clientHeight = _window->height();
    // The backing store is double-buffered, so the background can go under the picture without
    // flicker; it also shows where a zoom leaves part of the picture's rectangle undrawn.
    painter.fillRect(0, 0, clientWidth, clientHeight, kBackground);
    if (!_backBuffer)
        return;
    // Without this limit a window larger than the picture would ask the buffer for pixels beyond
    // its edge.
    const int visibleWidth = std::min(clientWidth, _imageWidth);
    const int visibleHeight = std::min(clientHeight, _imageHeight);
    _backBuffer->Draw(painter, _offsetX, _offsetY, visibleWidth, visibleHeight, _zoom);
}

// Each item gets two numbers: the command is the map's key and travels with the menu action, while
// the id goes to the caller and is what callbacks receive. Both only count up, so removing an item
// does not free its numbers for another.
bool DisplayEmbedded_Qt::AddMenuItem(const char* text, int* id)
{
    if (!text)
        return false;
    const int itemId = _nextItemId++;
    _menuItems[_nextCommandId++] = MenuItem{text, itemId};
    if (id)
        *id = itemId;
    return true;
}

// Callers know the id and not the command that keys the map, hence the search. An unknown id
// changes nothing.
void DisplayEmbedded_Qt::RemoveMenuItem(int id)
{
    for (auto it = _menuItems.begin(); it != _menuItems.end(); ++it) {
        if (it->second.id == id) {
            _menuItems.erase(it);
            return;
        }
    }
}

// The menu has no parent, so whoever calls this must see to its deletion.
QMenu* DisplayEmbedded_Qt::BuildContextMenu()
{
    auto* menu = new QMenu();
    auto add = [menu](const QString& text, int command, bool checkable = false, bool checked = false) {
        QAction* action = menu->addAction(text);
        action->setData(command);
        if (checkable) {
            action->setCheckable(true);
            action->setChecked(checked);
        }
        return action;
    };
    // Held to the end, so the sampler, the frame buffer and the display modes cannot be exchanged
    // while the menu is built from them.
    std::lock_guard<std::mutex> hold(_sourceLock);
    if (_frameBuffer) {
        add(QStringLiteral("End &Session"), kCommandEndSession);
        if (_sampler) {
            menu->addSeparator();
            add(QStringLiteral("Display Color"), kCommandDisplayColor, true, !_showSamplerChannel);
            std::vector<std::string> names;
            _sampler->GetDisplayChanList(names);
            // Names beyond the channels' block of commands are left out, because HandleCommand
            // reads a number past kCommandLastChannel as something else.
            const int count = std::min<int>(static_cast<int>(names.size()), kCommandLastChannel - kCommandFirstChannel + 1);
            for (int i = 0; i < count; ++i)
                add(QStringLiteral("Display ") + QString::fromStdString(names[i]), kCommandFirstChannel + i, true,
                    _showSamplerChannel && _samplerChannel == i);
        }
        const int attachments = _frameBuffer->GetNumAttachments();
        if (attachments > 1) {
            menu->addSeparator();
            const int count = std::min(attachments, kCommandLastAttachment - kCommandFirstAttachment + 1);
            for (int i = 0; i < count; ++i)
                add(QStringLiteral("Display \"") + QString::fromStdString(_frameBuffer->GetAttachmentName(i)) +
                        QStringLiteral("\""),
                    kCommandFirstAttachment + i, true, _attachmentIndex == i);
        }
        if (_displayModes) {
            menu->addSeparator();
            const int current = _displayModes->GetDisplayMode();
            for (int mode = 0; mode < static_cast<int>(std::size(kDisplayModeTexts)); ++mode)
                add(QString::fromLatin1(kDisplayModeTexts[mode]), kCommandFirstDisplayMode + mode, true,
                    current == mode);
        }
    } else {
        add(QStringLiteral("&Close"), kCommandClose);
    }
    if (!_menuItems.empty()) {
        menu->addSeparator();
        for (const auto& [command, item] : _menuItems)
            add(QString::fromStdString(item.text), command);
    }
    return menu;
}

void DisplayEmbedded_Qt::ShowContextMenu(int x, int y)
{
    if (!_window)
        return;
    QMenu* menu = BuildContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Queued to the window: the command may end the display, which must not happen while the
    // menu is still delivering its signal.
    QObject::connect(
        menu, &QMenu::triggered, _window, [this](QAction* action) { HandleCommand(action->data().toInt()); },
        Qt::QueuedConnection);
    // popup returns before a choice is made, so the menu outlives this call and is deleted on
    // closing. With _window as the connection's context, a choice still queued when the window
    // ends is dropped.
    menu->popup(_window->mapToGlobal(QPoint(x, y)));
}

void DisplayEmbedded_Qt::HandleCommand(int command)
{
    if (command == kCommandEndSession) {
        Notify(IFrameBufferDisplayCallback::kEventEndSession);
        return;
    }
    if (command == kCommandClose) {
        if (_parent)
            _parent->close();
        return;
    }
    // This range holds the colour entry, then the channels, then the attachments. The tests inside
    // rely on that order, so the command constants must keep it.
    if (command >= kCommandDisplayColor && command <= kCommandLastAttachment) {
        {
            std::lock_guard<std::mutex> hold(_sourceLock);
            if (command == kCommandDisplayColor) {
                _showSamplerChannel = false;
            } else if (command <= kCommandLastChannel) {
                _samplerChannel = command - kCommandFirstChannel;
                _showSamplerChannel = true;
            } else {
                _attachmentIndex = command - kCommandFirstAttachment;
                _showSamplerChannel = false;
            }
        }
        Update();
        return;
    }
    if (command >= kCommandFirstDisplayMode && command <= kCommandLastDisplayMode) {
        // The getter releases _sourceLock before returning, so the mode change runs unlocked and
        // may lead back into Update.
        IMgrDisplayModes* modes = GetMgrDisplayModes();
        if (modes)
            modes->SetDisplayMode(static_cast<IMgrDisplayModes::DisplayMode>(command - kCommandFirstDisplayMode), true);
        return;
    }
    // An item removed while the menu was open is not found any more, and choosing it does nothing.
    auto it = _menuItems.find(command);
    if (it != _menuItems.end())
        Notify(it->second.id);
}

QWidget* DisplayEmbedded_Qt::GetWindow() const
{
    return _window;
}

// Called from the widget's destructor. The pointer is cleared before the callbacks are told, so
// one that asks for the window gets null and not a widget that is half destroyed.
void DisplayEmbedded_Qt::WindowDestroyed()
{
    _target.Attach(nullptr);
    _window = nullptr;
    Notify(IFrameBufferDisplayCallback::kEventWindowDestroyed);
}

}
