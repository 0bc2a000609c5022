/*
 * Carries the shown model's state to the desktop's task-bar entry. ProgressViewDockBar picks the
 * sync or render model and keeps its signals connected; each signal leads to Update or Finished,
 * where ProgressViewTaskbar turns the model's state into calls on ITaskbarProgress.
 * LauncherEntryProgress sends those calls as D-Bus signals and remembers the last fraction,
 * because a state change carries no value of its own.
 */
#include "server/window/ProgressViewTaskbar.h"

#include "server/window/ProgressModel.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>
#include <QWidget>

#include <algorithm>
#include <cmath>

LauncherEntryProgress::LauncherEntryProgress(QString appUri, QDBusConnection bus)
    : _appUri(std::move(appUri)), _bus(std::move(bus))
{
}

QString LauncherEntryProgress::DefaultAppUri()
{
    QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty())
        name = "prismhost";
    if (!name.endsWith(".desktop"))
        name += ".desktop";
    return "application://" + name;
}

void LauncherEntryProgress::Send(bool visible, double progress)
{
    if (!_bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal("/com/canonical/unity/launcherentry/prismhost",
                                                     "com.canonical.Unity.LauncherEntry", "Update");
    QVariantMap properties;
    properties.insert("progress-visible", visible);
    properties.insert("progress", progress);
    signal << _appUri << properties;
    _bus.send(signal);
}

void LauncherEntryProgress::SetProgressState(QWidget*, TaskbarProgressState state)
{
    switch (state)
    {
    case TaskbarProgressState::NoProgress:
    // Hiding leaves _lastProgress alone, so a later Normal or Paused shows the earlier fraction
    // until a new value comes.
    case TaskbarProgressState::Indeterminate: Send(false, 0.0); break;
    case TaskbarProgressState::Normal:
    case TaskbarProgressState::Paused: Send(true, _lastProgress); break;
    }
}

void LauncherEntryProgress::SetProgressValue(QWidget*, qint64 completed, qint64 total)
{
    // 3 of 4 gives 0.75 and 6 of 4 is held at 1.0; a total of 0 or less gives 0.0 instead of a
    // division by zero.
    _lastProgress = total > 0 ? std::clamp(double(completed) / double(total), 0.0, 1.0) : 0.0;
    Send(true, _lastProgress);
}

void LauncherEntryProgress::Alert(QWidget* window, int milliseconds)
{
    QApplication::alert(window, milliseconds);
}

ProgressViewDockBar::ProgressViewDockBar(QObject* parent) : QObject(parent) {}

ProgressModel* ProgressViewDockBar::ShownModel() const
{
    // The QPointers turn null when their model is destroyed, so callers must expect null.
    return _syncing ? _syncModel.data() : _renderModel.data();
}

void ProgressViewDockBar::ConnectModel(ProgressModel* model)
{
    if (!model)
        return;
    // maximumChanged is not connected: a new maximum shows with the next value change.
    connect(model, &ProgressModel::indeterminateChanged, this,
            &ProgressViewDockBar::_indeterminateChangedSlot);
    connect(model, &ProgressModel::currentValueChanged, this, &ProgressViewDockBar::_valueChangedSlot);
    connect(model, &ProgressModel::finished, this, &ProgressViewDockBar::_finishedSlot);
}

void ProgressViewDockBar::DisconnectModel(ProgressModel* model)
{
    if (!model)
        return;
    // The null signal and slot drop every connection from this model to this object.
    disconnect(model, nullptr, this, nullptr);
}

void ProgressViewDockBar::SetRenderModel(ProgressModel* model)
{
    if (_syncing)
    {
        // Only stored while the sync model is shown; SetSyncing(false) connects it later.
        _renderModel = model;
        return;
    }
    // Dropping the old connections first also keeps them from doubling when the same model is set
    // again.
    DisconnectModel(_renderModel);
    _renderModel = model;
    ConnectModel(model);
    Update();
}

void ProgressViewDockBar::SetSyncModel(ProgressModel* model)
{
    if (!_syncing)
    {
        _syncModel = model;
        return;
    }
    DisconnectModel(_syncModel);
    _syncModel = model;
    ConnectModel(model);
    Update();
}

void ProgressViewDockBar::SetSyncing(bool syncing)
{
    if (syncing == _syncing)
        return;
    // Must run before _syncing flips, since ShownModel() depends on it; afterwards the wrong model
    // would be disconnected and the old one would keep driving the bar.
    DisconnectModel(ShownModel());
    _syncing = syncing;
    ConnectModel(ShownModel());
    Update();
}

void ProgressViewDockBar::_finishedSlot()
{
    Finished();
}

void ProgressViewDockBar::_valueChangedSlot()
{
    Update();
}

void ProgressViewDockBar::_indeterminateChangedSlot()
{
    Update();
    // Reports the render model even when the sync model sent the signal; false when there is no
    // render model.
    emit indeterminateChanged(_renderModel && _renderModel->isIndeterminate());
}

ProgressViewTaskbar::ProgressViewTaskbar(QWidget* window, QObject* appUI, ITaskbarProgress* taskbar)
    : ProgressViewDockBar(window), _window(window), _appUI(appUI), _taskbar(taskbar),
      _ownsTaskbar(taskbar == nullptr)
{
    if (!_taskbar)
        _taskbar = new LauncherEntryProgress(LauncherEntryProgress::DefaultAppUri());
}

ProgressViewTaskbar::~ProgressViewTaskbar()
{
    // Only the default made in the constructor is deleted; a task bar passed in stays the caller's
    // and must outlive this object's calls to it.
    if (_ownsTaskbar)
        delete _taskbar;
}

void ProgressViewTaskbar::Paused()
{
    // Lasts until the next Update, which knows no paused state and sets one from the model.
    _taskbar->SetProgressState(_window, TaskbarProgressState::Paused);
}

void ProgressViewTaskbar::Update()
{
    ProgressModel* model = ShownModel();
    // With no model to show, the entry keeps what was last sent.
    if (!model)
        return;
    if (model->isIndeterminate())
    {
        _taskbar->SetProgressState(_window, TaskbarProgressState::Indeterminate);
    }
    else if (model->isFinished())
    {
        _taskbar->SetProgressState(_window, TaskbarProgressState::NoProgress);
    }
    else
    {
        _taskbar->SetProgressState(_window, TaskbarProgressState::Normal);
        // Both are cut to whole units: 2.9 of 5.7 goes out as 2 of 5, a fraction of 0.4.
        _taskbar->SetProgressValue(_window, qint64(model->currentValue()), qint64(model->maximum()));
    }
}

void ProgressViewTaskbar::Finished()
{
    // The value change that finishes a model arrives before its finished flag is set, so the bar
    // would otherwise stay full on the task bar.
    Update();
    // A finished sync draws no attention, nor does a render once the app UI is gone, as _appUI is
    // then null.
    if (!IsSyncing() && _appUI)
        _taskbar->Alert(_window, 1000);
}
