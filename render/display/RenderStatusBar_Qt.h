#pragma once

#include "render/display/GuiThreadTarget.h"
#include "render/pipeline/IRenderStatusWindow.h"

#include <QString>

#include <array>
#include <mutex>

class QLabel;
class QStatusBar;

namespace Corvane::Render {

// The render status bar on a QStatusBar at the bottom of its parent, in eight parts: "Pass:", the
// pass, the count, "Time:", the pass time, the total time, a spacer and the CPU/HW marker. A text
// that starts with two tab characters is right-aligned within its part.
//
// The pass figures arrive from the render thread: they are stored under a lock and the texts are
// rebuilt on the GUI thread, which alone touches the widgets.
class RenderStatusBar_Qt : public IRenderStatusWindow
{
public:
    static constexpr int kNumParts = 8;

    RenderStatusBar_Qt();
    ~RenderStatusBar_Qt() override;
    RenderStatusBar_Qt(const RenderStatusBar_Qt&) = delete;
    RenderStatusBar_Qt& operator=(const RenderStatusBar_Qt&) = delete;

    void DeleteThis() override { delete this; }
    bool Init(QWidget* parent) override;
    bool Destroy() override;
    bool Show() override;
    bool Hide() override;
    int GetHeight() override { return _height; }
    int GetWidth() override { return _width; }
    void ParentWindowResized(int width, int height) override;
    void SetIsHardwareAccelerated(bool accelerated) override;
    void SetPassInfo(int pass, int count, float passMs, float totalMs) override;

    // The right edge of every part for a parent whose client area is `parentWidth` wide.
    static std::array<int, kNumParts> PartRightEdges(int parentWidth);
    // The texts of the pass figures as the bar shows them.
    static QString PassText(int pass);
    static QString PassTimeText(float passMs);
    static QString TotalTimeText(float totalMs);

    // GUI thread only; the widget is null without a window.
    QStatusBar* GetStatusBar() const { return _bar; }
    QString GetPartText(int part) const;
    std::array<int, kNumParts> GetPartRightEdges() const { return _edges; }

private:
    friend class StatusBarWidget;

    // Places the bar at the bottom of its parent and the parts within it (GUI thread).
    void LayOut();
    // Rebuilds every text from the figures (GUI thread).
    void Refresh();
    void SetPartText(int part, const QString& text);
    void WindowDestroyed();

    QWidget* _parent = nullptr;
    QStatusBar* _bar = nullptr;
    std::array<QLabel*, kNumParts> _labels{};
    std::array<QString, kNumParts> _texts;
    std::array<int, kNumParts> _edges{};
    int _width = 0;
    int _height = 0;

    std::mutex _lock;
    int _pass = 0;
    int _count = 0;
    float _passMs = 0.0f;
    float _totalMs = 0.0f;
    bool _accelerated = false;

    GuiThreadTarget _target;
};

}
