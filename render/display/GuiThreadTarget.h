#pragma once

#include <QObject>

#include <functional>
#include <mutex>

namespace Corvane::Render {

// A widget that other threads may ask to do something. Widgets belong to the GUI thread: a call
// from that thread runs at once, a call from any other thread is queued to the widget's event loop
// and dropped if the widget is gone by then. The widget may be destroyed at any time on the GUI
// thread (for example with its parent); the target then forgets it before anyone can reach it.
class GuiThreadTarget
{
public:
    GuiThreadTarget() = default;
    ~GuiThreadTarget();
    GuiThreadTarget(const GuiThreadTarget&) = delete;
    GuiThreadTarget& operator=(const GuiThreadTarget&) = delete;

    // Call on the GUI thread. Replaces any earlier widget; null forgets it.
    void Attach(QObject* object);
    // Runs `call` on the GUI thread; false when there is no widget.
    bool Post(std::function<void()> call);

private:
    std::mutex _lock;
    QObject* _object = nullptr;
    QMetaObject::Connection _watch;
};

}
