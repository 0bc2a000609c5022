/*
 * Runs a top-level Qt window whose contents are an embedded display and a status bar, passing
 * rendering, callback and coordinate calls on to the embedded display. Init supplies the frame
 * buffer and console, then Create builds the window, status bar and embedded widget, and Show
 * makes them visible. The widget and the display point at each other, so whichever goes first has
 * to cut the link: the widget through WindowDestroyed, the display through Forget. Window position
 * is shared by the whole process under a lock, and the title has its own lock because it may be
 * set from any thread.
 */
#include "render/display/DisplayFloating_Qt.h"

#include "core/IMgrConsole.h"
#include "render/display/DisplayEmbedded_Qt.h"
#include "render/pipeline/IRenderStatusWindow.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QWidget>

#include <new>

namespace Corvane::Render {

namespace {

// Where the last floating window of the process was (its frame's top-left corner).
std::mutex gPlacementLock;
// gPlacement means something only while this is true; both are read and written under
// gPlacementLock.
bool gPlacementSaved = false;
QPoint gPlacement;

}

// The floating display's top-level window: it refuses to close while closing is disabled and keeps
// the embedded display and the status bar fitted to its size.
class FloatingDisplayWidget : public QWidget
{
public:
    FloatingDisplayWidget(DisplayFloating_Qt* display, QWidget* parent) : QWidget(parent, Qt::Window), _display(display)
    {
        // An accepted close makes Qt delete the widget, so the destructor is what tells the
        // display that its window is gone.
        setAttribute(Qt::WA_DeleteOnClose);
    }
    ~FloatingDisplayWidget() override
    {
        // Null after Forget, when the display itself is deleting the widget and does its own
        // cleanup.
        if (_display)
            _display->WindowDestroyed();
    }
    void Forget() { _display = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Ignoring the event keeps the window open and, despite WA_DeleteOnClose, alive.
        if (_display && !_display->_closingAllowed) {
            event->ignore();
            return;
        }
        DisplayFloating_Qt::RememberPlacement(this);
        event->accept();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (_display)
            _display->WindowResized();
    }

private:
    DisplayFloating_Qt* _display;
};

// A failed allocation leaves _embedded null instead of throwing; Init and Create then return false
// and the forwarding methods fall back to defaults.
DisplayFloating_Qt::DisplayFloating_Qt() : _embedded(new (std::nothrow) DisplayEmbedded_Qt()) {}

DisplayFloating_Qt::~DisplayFloating_Qt()
{
    // The window goes first, taking its child widgets with it while the embedded display still
    // exists.
    Close(true);
    _embedded.reset();
}

void DisplayFloating_Qt::ForgetPlacement()
{
    std::lock_guard<std::mutex> hold(gPlacementLock);
    gPlacementSaved = false;
}

void DisplayFloating_Qt::RememberPlacement(QWidget* window)
{
    std::lock_guard<std::mutex> hold(gPlacementLock);
    // The frame's corner is stored, not the client area's, because move() positions a top-level
    // window by its frame; otherwise each reopening would shift it by the border and title bar.
    gPlacement = window->frameGeometry().topLeft();
    gPlacementSaved = true;
}

// Also works without a window, for example after the user has closed it; then only the status bar
// is left to release.
void DisplayFloating_Qt::Close(bool rememberPlacement)
{
    if (_window) {
        if (rememberPlacement)
            RememberPlacement(_window);
        FloatingDisplayWidget* window = _window;
        // Stops the widget's destructor from calling back, so WindowDestroyed runs once, from
        // here.
        window->Forget();
        delete window;
        WindowDestroyed();
    }
    // The embedded display must drop its pointer before the status bar is deleted.
    if (_embedded)
        _embedded->SetStatusWindow(nullptr);
    if (_statusBar) {
        _statusBar->DeleteThis();
        _statusBar = nullptr;
    }
}

// Clearing _created lets a later Create open a new window. The status bar is left for Create or
// Close to release.
void DisplayFloating_Qt::WindowDestroyed()
{
    _target.Attach(nullptr);
    _window = nullptr;
    _parent = nullptr;
    _created = false;
}

void DisplayFloating_Qt::WindowResized()
{
    if (_embedded)
        _embedded->ParentResized();
    if (_statusBar && _window)
        _statusBar->ParentWindowResized(_window->width(), _window->height());
}

bool DisplayFloating_Qt::Init(IFrameBuffer* frameBuffer, IMgrConsole* console)
{
    if (!frameBuffer || !console)
        return false;
    _console = console;
    return _embedded && _embedded->Init(frameBuffer, console);
}

bool DisplayFloating_Qt::Create(int width, int height, QWidget* parent)
{
    if (!_embedded)
        return false;
    // With a window already open, this raises it and still returns false, so false doesn't always
    // mean there is no window.
    if (_created || !parent) {
        BringToFront();
        return false;
    }
    _parent = parent;

    QPoint position;
    {
        std::lock_guard<std::mutex> hold(gPlacementLock);
        // Without a saved position, an 800x600 parent places the window 200 right of and 150 below
        // its top-left corner, in screen coordinates.
        if (gPlacementSaved)
            position = gPlacement;
        else
            position = parent->mapToGlobal(QPoint(parent->width() / 4, parent->height() / 4));
    }
    auto* window = new (std::nothrow) FloatingDisplayWidget(this, parent);
    if (!window) {
        if (_console)
            _console->Error("Error creating framebuffer display window: out of memory\n");
        return false;
    }
    // Set before the steps that can fail, so Close can find and delete the window.
    _window = window;
    _target.Attach(window);
    window->setWindowTitle(GetTitle());
    // The margin counts on both sides: a 640x480 image starts with a 650x490 window.
    window->resize(width + 2 * DisplayEmbedded_Qt::kMargin, height + 2 * DisplayEmbedded_Qt::kMargin);
    window->move(position);

    // A status bar can remain from an earlier window that the user closed; it is detached before
    // being deleted.
    _embedded->SetStatusWindow(nullptr);
    if (_statusBar)
        _statusBar->DeleteThis();
    _statusBar = CreateRenderStatusBar();
    if (!_statusBar || !_statusBar->Init(window) || !_embedded->Create(width, height, window)) {
        if (_console)
            _console->Error("Error creating framebuffer display window\n");
        // No half-made window stays behind for the next attempt to trip over, nor its placement.
        Close(false);
        return false;
    }
    _embedded->SetStatusWindow(_statusBar);
    _embedded->FitParentToImage();
    // A hidden widget hears of its new size only when it is shown; the children fit now.
    WindowResized();
    // Set last, so it is true only for a window whose parts were all created.
    _created = true;
    return true;
}

void DisplayFloating_Qt::Update()
{
    if (_embedded)
        _embedded->Update();
}

void DisplayFloating_Qt::Show()
{
    if (!_window)
        return;
    _window->show();
    _window->update();
}

void DisplayFloating_Qt::Hide()
{
    if (_window)
        _window->hide();
}

IMgrDisplayModes* DisplayFloating_Qt::GetMgrDisplayModes()
{
    return _embedded ? _embedded->GetMgrDisplayModes() : nullptr;
}

bool DisplayFloating_Qt::SetFrameBuffer(IFrameBuffer* frameBuffer)
{
    return _embedded && _embedded->SetFrameBuffer(frameBuffer);
}

void DisplayFloating_Qt::SetMgrDisplayModes(IMgrDisplayModes* displayModes)
{
    if (_embedded)
        _embedded->SetMgrDisplayModes(displayModes);
}

void DisplayFloating_Qt::SetToneMap(IToneMap* toneMap)
{
    if (_embedded)
        _embedded->SetToneMap(toneMap);
}

void DisplayFloating_Qt::SetAdaptiveFrameSampler(IAdaptiveFrameSampler* sampler)
{
    if (_embedded)
        _embedded->SetAdaptiveFrameSampler(sampler);
}

void DisplayFloating_Qt::SetGamma(float gamma)
{
    if (_embedded)
        _embedded->SetGamma(gamma);
}

float DisplayFloating_Qt::GetGamma()
{
    // 1.0 is the neutral gamma, returned when there is no embedded display.
    return _embedded ? _embedded->GetGamma() : 1.0f;
}

void DisplayFloating_Qt::AddCallback(IFrameBufferDisplayCallback* callback)
{
    if (_embedded)
        _embedded->AddCallback(callback);
}

void DisplayFloating_Qt::RemoveCallback(IFrameBufferDisplayCallback* callback)
{
    if (_embedded)
        _embedded->RemoveCallback(callback);
}

IFrameBufferDisplayMouseHandler* DisplayFloating_Qt::SetMouseHandler(IFrameBufferDisplayMouseHandler* handler)
{
    return _embedded ? _embedded->SetMouseHandler(handler) : nullptr;
}

Vector2i DisplayFloating_Qt::ScreenToImage(const Vector2i& screenPoint)
{
    return _embedded ? _embedded->ScreenToImage(screenPoint) : Vector2i(-1, -1);
}

Vector2i DisplayFloating_Qt::ImageToScreen(const Vector2i& imagePoint)
{
    return _embedded ? _embedded->ImageToScreen(imagePoint) : Vector2i(-1, -1);
}

QWidget* DisplayFloating_Qt::GetHWND()
{
    return _window;
}

QString DisplayFloating_Qt::GetTitle()
{
    // Returns a copy made under the lock, since SetTitle may be replacing the title on another
    // thread.
    std::lock_guard<std::mutex> hold(_titleLock);
    return _title;
}

void DisplayFloating_Qt::SetTitle(const std::string& utf8Title)
{
    QString title = QString::fromStdString(utf8Title);
    // Length counts UTF-16 units: a title of 200 is cut to 127, or to 126 if the unit at index 126
    // begins a surrogate pair.
    if (title.size() > kMaxTitleLength) {
        // Never half a surrogate pair at the cut.
        const int length = title.at(kMaxTitleLength - 1).isHighSurrogate() ? kMaxTitleLength - 1 : kMaxTitleLength;
        title.truncate(length);
    }
    {
        std::lock_guard<std::mutex> hold(_titleLock);
        _title = title;
    }
    // The title is captured by value and _window is tested only when the task runs. A title set
    // before Create isn't lost, as Create reads the stored one.
    _target.Post([this, title] {
        if (_window)
            _window->setWindowTitle(title);
    });
}

void DisplayFloating_Qt::BringToFront()
{
    if (!_window)
        return;
    _window->raise();
    _window->activateWindow();
}

bool DisplayFloating_Qt::AddMenuItem(const char* text, int* id)
{
    return _embedded && _embedded->AddMenuItem(text, id);
}

void DisplayFloating_Qt::RemoveMenuItem(int id)
{
    if (_embedded)
        _embedded->RemoveMenuItem(id);
}

}
