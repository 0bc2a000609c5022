#include "render/display/GuiThreadTarget.h"

#include <QThread>

namespace Corvane::Render {

GuiThreadTarget::~GuiThreadTarget()
{
    Attach(nullptr);
}

void GuiThreadTarget::Attach(QObject* object)
{
    std::lock_guard<std::mutex> hold(_lock);
    if (_watch)
        QObject::disconnect(_watch);
    _watch = {};
    _object = object;
    if (object) {
        // Direct: the destroyed signal comes on the GUI thread, inside the widget's destruction,
        // before a queued call could reach the dying object.
        _watch = QObject::connect(object, &QObject::destroyed, [this] {
            std::lock_guard<std::mutex> forget(_lock);
            _object = nullptr;
            _watch = {};
        });
    }
}

bool GuiThreadTarget::Post(std::function<void()> call)
{
    std::unique_lock<std::mutex> hold(_lock);
    QObject* object = _object;
    if (!object)
        return false;
    if (object->thread() == QThread::currentThread()) {
        // On the GUI thread nobody else can destroy the widget meanwhile, and the call may
        // itself reach this target again.
        hold.unlock();
        call();
        return true;
    }
    // Posting under the lock: the widget cannot be destroyed before the call is queued, and a
    // queued call to a destroyed object is discarded by Qt.
    QMetaObject::invokeMethod(object, std::move(call), Qt::QueuedConnection);
    return true;
}

}
