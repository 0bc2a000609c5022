#pragma once

#include "render/display/GuiThreadTarget.h"
#include "render/pipeline/IFrameBufferDisplay.h"

#include <QString>

#include <memory>
#include <mutex>

class QWidget;

namespace Corvane::Render {

class DisplayEmbedded_Qt;
class FloatingDisplayWidget;

// A top-level window holding an embedded display above a render status bar; nearly everything is
// forwarded to the embedded display. The window remembers where it was when it closes, and the
// next floating window of the process opens there.
class DisplayFloating_Qt : public IFrameBufferDisplayFloating
{
public:
    static constexpr int kMaxTitleLength = 127;

    DisplayFloating_Qt();
    ~DisplayFloating_Qt() override;
    DisplayFloating_Qt(const DisplayFloating_Qt&) = delete;
    DisplayFloating_Qt& operator=(const DisplayFloating_Qt&) = delete;

    void DeleteThis() override { delete this; }
    bool Init(IFrameBuffer* frameBuffer, IMgrConsole* console) override;
    bool Create(int width, int height, QWidget* parent) override;
    void Update() override;
    void Show() override;
    void Hide() override;
    IRenderStatusWindow* GetStatusWindow() override { return _statusBar; }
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

    void DisableClosing() override { _closingAllowed = false; }
    void EnableClosing() override { _closingAllowed = true; }
    QWidget* GetHWND() override;
    // Any thread; the window takes the title on the GUI thread.
    void SetTitle(const std::string& utf8Title) override;
    void BringToFront() override;
    bool AddMenuItem(const char* text, int* id) override;
    void RemoveMenuItem(int id) override;

    DisplayEmbedded_Qt* GetEmbedded() const { return _embedded.get(); }
    QString GetTitle();
    bool IsCreated() const { return _created; }
    // Forgets the remembered placement of the last floating window.
    static void ForgetPlacement();

private:
    friend class FloatingDisplayWidget;

    void Close(bool rememberPlacement);
    void WindowResized();
    void WindowDestroyed();
    static void RememberPlacement(QWidget* window);

    IMgrConsole* _console = nullptr;
    std::unique_ptr<DisplayEmbedded_Qt> _embedded;
    FloatingDisplayWidget* _window = nullptr;
    QWidget* _parent = nullptr;
    bool _created = false;
    bool _closingAllowed = true;
    std::mutex _titleLock;
    QString _title = QStringLiteral("Tundral");
    IRenderStatusWindow* _statusBar = nullptr;
    GuiThreadTarget _target;
};

}
