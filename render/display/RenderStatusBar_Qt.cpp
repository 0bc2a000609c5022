/*
 * Shows render progress in a status bar that lives as a child of a given parent widget.
 * SetPassInfo and SetIsHardwareAccelerated store their figures under _lock and then post Refresh
 * through _target, which runs it at once on the GUI thread or queues it there; Refresh copies the
 * figures out and rebuilds the part texts. The bar watches its parent's events, so a resize leads
 * to LayOut. Init makes the window, and either Destroy or the parent's own destruction ends it,
 * after which Init can succeed again.
 */
#include "render/display/RenderStatusBar_Qt.h"

#include <QEvent>
#include <QLabel>
#include <QStatusBar>

#include <cmath>
#include <new>

namespace Corvane::Render {

namespace {

// SetPartText matches this prefix to pick right alignment and strips it from the label;
// GetPartText still returns the text with its tabs.
const QString kTabs = QStringLiteral("\t\t");
const QString kPassLabel = QStringLiteral("\t\tPass:");
const QString kTimeLabel = QStringLiteral("\t\tTime:");
const QString kHardware = QStringLiteral("\t\tHW");
const QString kCpu = QStringLiteral("\t\tCPU");

// Parts that show a figure keep a sunken border; the labels and the spacer have none.
bool HasBorder(int part)
{
    return part == 1 || part == 2 || part == 4 || part == 5;
}

}

// Follows its parent's size, as a status bar at the bottom of a window does, and tells its owner
// when it goes away with the parent.
class StatusBarWidget : public QStatusBar
{
public:
    StatusBarWidget(RenderStatusBar_Qt* owner, QWidget* parent) : QStatusBar(parent), _owner(owner)
    {
        // Qt sends a child no event when its parent is resized, so the parent's events are watched
        // instead.
        parent->installEventFilter(this);
    }
    ~StatusBarWidget() override
    {
        // Reached with an owner when the parent deletes the bar: the owner must then drop its
        // pointers to the bar and labels. Destroy calls Forget first and does that clean-up
        // itself.
        if (_owner)
            _owner->WindowDestroyed();
    }
    void Forget() { _owner = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (_owner && watched == parent() && event->type() == QEvent::Resize)
            _owner->LayOut();
        return false;
    }

private:
    RenderStatusBar_Qt* _owner;
};

RenderStatusBar_Qt::RenderStatusBar_Qt() = default;

RenderStatusBar_Qt::~RenderStatusBar_Qt()
{
    Destroy();
}

std::array<int, RenderStatusBar_Qt::kNumParts> RenderStatusBar_Qt::PartRightEdges(int parentWidth)
{
    // A parent 400 wide ends with edges 320 and 370: the spacer runs from 310 to 320 and the
    // marker from 320 to 370. Below 390 the spacer's edge falls left of 310, which LayOut has to
    // even out.
    return {30, 90, 150, 190, 250, 310, parentWidth - 80, parentWidth - 30};
}

QString RenderStatusBar_Qt::PassText(int pass)
{
    // Widened first: the fraction of INT_MIN and the successor of INT_MAX must not overflow.
    const long long p = pass;
    // Negative passes are fractions of a full one: -3 gives 2 to the power 3, shown as "1/8". The
    // cap keeps the exponent within int, and a double is infinite well before 2000.
    if (p < 0)
        return QStringLiteral("1/") + QString::number(std::ldexp(1.0, static_cast<int>(std::min(-p, 2000LL))), 'f', 0);
    return QString::number(p + 1);
}

QString RenderStatusBar_Qt::PassTimeText(float passMs)
{
    return QString::number(static_cast<double>(passMs), 'f', 1) + QStringLiteral("ms");
}

QString RenderStatusBar_Qt::TotalTimeText(float totalMs)
{
    // Milliseconds in, seconds out: 12500 becomes "12.50s".
    return QString::number(static_cast<double>(totalMs) / 1000.0, 'f', 2) + QStringLiteral("s");
}

bool RenderStatusBar_Qt::Init(QWidget* parent)
{
    // A status bar is a child window; it has nowhere to live without a parent.
    if (!parent || _bar)
        return false;
    auto* bar = new (std::nothrow) StatusBarWidget(this, parent);
    if (!bar)
        return false;
    _bar = bar;
    _parent = parent;
    _bar->setSizeGripEnabled(true);
    for (int part = 0; part < kNumParts; ++part) {
        _labels[part] = new QLabel(_bar);
        if (HasBorder(part)) {
            _labels[part]->setFrameShape(QFrame::Panel);
            _labels[part]->setFrameShadow(QFrame::Sunken);
        }
    }
    // From here posted calls reach the bar; earlier ones were dropped, though their figures stayed
    // stored.
    _target.Attach(_bar);
    _bar->raise();
    LayOut();
    _width = _bar->width();
    _height = _bar->height();
    _bar->show();
    return true;
}

void RenderStatusBar_Qt::LayOut()
{
    if (!_bar || !_parent)
        return;
    const int parentWidth = _parent->width();
    const int height = _bar->sizeHint().height();
    _bar->setGeometry(0, _parent->height() - height, parentWidth, height);
    _edges = PartRightEdges(parentWidth);
    int left = 0;
    for (int part = 0; part < kNumParts; ++part) {
        // Keeps widths from going negative: with a parent 200 wide the last edges are 120 and 170,
        // both left of 310, so the last two parts get width 0.
        const int right = std::max(left, _edges[part]);
        _labels[part]->setGeometry(left, 0, right - left, height);
        left = right;
    }
    bool accelerated;
    {
        std::lock_guard<std::mutex> hold(_lock);
        accelerated = _accelerated;
    }
    SetPartText(0, kPassLabel);
    SetPartText(3, kTimeLabel);
    SetPartText(6, QString());
    SetPartText(7, accelerated ? kHardware : kCpu);
}

void RenderStatusBar_Qt::Refresh()
{
    if (!_bar)
        return;
    int pass, count;
    float passMs, totalMs;
    bool accelerated;
    {
        // One hold for all five, so the texts belong to the same pass; the lock is released before
        // the slower widget work.
        std::lock_guard<std::mutex> hold(_lock);
        pass = _pass;
        count = _count;
        passMs = _passMs;
        totalMs = _totalMs;
        accelerated = _accelerated;
    }
    SetPartText(0, kPassLabel);
    SetPartText(1, PassText(pass));
    SetPartText(2, QString::number(count));
    SetPartText(3, kTimeLabel);
    SetPartText(4, PassTimeText(passMs));
    SetPartText(5, TotalTimeText(totalMs));
    SetPartText(6, QString());
    SetPartText(7, accelerated ? kHardware : kCpu);
}

void RenderStatusBar_Qt::SetPartText(int part, const QString& text)
{
    _texts[part] = text;
    QLabel* label = _labels[part];
    if (!label)
        return;
    if (text.startsWith(kTabs)) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setText(text.mid(kTabs.size()));
    } else {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setText(text);
    }
}

QString RenderStatusBar_Qt::GetPartText(int part) const
{
    return part >= 0 && part < kNumParts ? _texts[part] : QString();
}

bool RenderStatusBar_Qt::Destroy()
{
    if (!_bar)
        return false;
    StatusBarWidget* bar = static_cast<StatusBarWidget*>(_bar);
    // Detached before the deletion, so another thread's Post finds no target instead of a dying
    // widget.
    _target.Attach(nullptr);
    bar->Forget();
    if (_parent)
        _parent->removeEventFilter(bar);
    delete bar;
    WindowDestroyed();
    return true;
}

void RenderStatusBar_Qt::WindowDestroyed()
{
    _bar = nullptr;
    _parent = nullptr;
    // The labels are children of the bar and are deleted with it.
    _labels.fill(nullptr);
}

bool RenderStatusBar_Qt::Show()
{
    if (!_bar)
        return false;
    _bar->show();
    return true;
}

bool RenderStatusBar_Qt::Hide()
{
    if (!_bar)
        return false;
    _bar->hide();
    return true;
}

void RenderStatusBar_Qt::ParentWindowResized(int /*width*/, int /*height*/)
{
    // The bar measures its parent itself; the figures only say that it changed.
    _target.Post([this] { LayOut(); });
}

void RenderStatusBar_Qt::SetIsHardwareAccelerated(bool accelerated)
{
    {
        std::lock_guard<std::mutex> hold(_lock);
        _accelerated = accelerated;
    }
    _target.Post([this] { Refresh(); });
}

void RenderStatusBar_Qt::SetPassInfo(int pass, int count, float passMs, float totalMs)
{
    {
        std::lock_guard<std::mutex> hold(_lock);
        _pass = pass;
        _count = count;
        _passMs = passMs;
        _totalMs = totalMs;
    }
    _target.Post([this] { Refresh(); });
}

IRenderStatusWindow* CreateRenderStatusBar()
{
    return new (std::nothrow) RenderStatusBar_Qt();
}

}
