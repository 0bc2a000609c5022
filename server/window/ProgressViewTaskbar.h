#pragma once

// Mirrors the render or sync progress on the program's task-bar entry. The desktop side is
// ITaskbarProgress: the launcher-entry D-Bus signal where a session bus exists, else nothing.

#include "server/window/ProgressModel.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

enum class TaskbarProgressState
{
    NoProgress,
    Indeterminate,
    Normal,
    Paused
};

class ITaskbarProgress
{
public:
    virtual ~ITaskbarProgress() = default;
    virtual void SetProgressState(QWidget* window, TaskbarProgressState state) = 0;
    virtual void SetProgressValue(QWidget* window, qint64 completed, qint64 total) = 0;
    // Draws the user's attention to the window for the given time.
    virtual void Alert(QWidget* window, int milliseconds) = 0;
};

// com.canonical.Unity.LauncherEntry "Update" on the session bus, understood by the common docks
// and task bars. It has no indeterminate or paused state: an indeterminate bar is hidden and a
// paused one keeps its last value. The attention request is QApplication::alert.
class LauncherEntryProgress : public ITaskbarProgress
{
public:
    // appUri is the desktop entry, e.g. "application://prismhost.desktop".
    explicit LauncherEntryProgress(QString appUri, QDBusConnection bus = QDBusConnection::sessionBus());
    void SetProgressState(QWidget* window, TaskbarProgressState state) override;
    void SetProgressValue(QWidget* window, qint64 completed, qint64 total) override;
    void Alert(QWidget* window, int milliseconds) override;

    // The desktop entry of this program: the application's desktop file name, else "prismhost".
    static QString DefaultAppUri();

protected:
    // One Update signal with the two properties; nothing without a session bus.
    virtual void Send(bool visible, double progress);

private:
    QString _appUri;
    QDBusConnection _bus;
    double _lastProgress = 0.0;
};

// Follows one of two progress models: the sync model while syncing, else the render model. Only
// the shown model is connected, so a model in the background never redraws the bar.
class ProgressViewDockBar : public QObject
{
    Q_OBJECT

public:
    explicit ProgressViewDockBar(QObject* parent = nullptr);

    virtual void Paused() {}
    virtual void Update() = 0;
    virtual void Finished() = 0;

    void SetRenderModel(ProgressModel* model);
    void SetSyncModel(ProgressModel* model);
    void SetSyncing(bool syncing);
    ProgressModel* GetRenderModel() const { return _renderModel; }
    ProgressModel* GetSyncModel() const { return _syncModel; }
    bool IsSyncing() const { return _syncing; }
    ProgressModel* ShownModel() const;

signals:
    void indeterminateChanged(bool isIndeterminate);

protected slots:
    void _finishedSlot();
    void _valueChangedSlot();
    void _indeterminateChangedSlot();

protected:
    void ConnectModel(ProgressModel* model);
    void DisconnectModel(ProgressModel* model);

private:
    QPointer<ProgressModel> _renderModel;
    QPointer<ProgressModel> _syncModel;
    bool _syncing = false;
};

class ProgressViewTaskbar : public ProgressViewDockBar
{
    Q_OBJECT

public:
    // appUI stands for the app-UI plug-in: without it a finished render draws no attention.
    // taskbar defaults to the launcher entry of this program.
    ProgressViewTaskbar(QWidget* window, QObject* appUI, ITaskbarProgress* taskbar = nullptr);
    ~ProgressViewTaskbar() override;

    void Paused() override;
    void Update() override;
    void Finished() override;

private:
    QWidget* _window;
    QPointer<QObject> _appUI;
    ITaskbarProgress* _taskbar;
    bool _ownsTaskbar;
};
