#pragma once

// What other threads tell the main window: every notification is one of these, posted to the
// window and handled in its event() on the GUI thread.

#include <QEvent>
#include <QImage>
#include <QPointF>
#include <QSize>

#include <string>

class QObject;

enum GlintviewWindowEventKind
{
    DisplayImage = 0,
    SyncBegin = 1,
    SyncEnd = 2,
    ProgressValue = 3,
    TakePicture = 4,
    PictureFlash = 5,
    ImageSaved = 6,
    ShowWindow = 7,
    PowerPaused = 8,
    PowerResumed = 9,
    BatteryNotice = 10,
    ToggleSceneLock = 11,
    TogglePin = 12,
    ApertureStepUp = 13,
    ApertureStepDown = 14,
    CameraState = 15,
    SyncLost = 16,
    StartTutorial = 18,
    ResetSettings = 19,
    QualityEstimates = 21,
    HostViewSize = 22,
    EnterMaximisedKind = 23,
    LeaveMaximisedKind = 24,
    RestoreLockedSize = 25,
    BeginEdgeResizeKind = 26,
    EndEdgeResizeKind = 27,
};

class GlintviewWindowEvent : public QEvent
{
public:
    GlintviewWindowEvent(QEvent::Type type, int kind) : QEvent(type), kind(kind) {}

    int kind;
    QImage image;
    int result = 0;
    std::string path;
    int notice = 0;
    float aperture = 0.0f;
    QPointF focusPoint;
    QPointF exposurePoint;
    bool linked = false;
    double estimates[3] = {0.0, 0.0, 0.0};
    bool reliable[3] = {false, false, false};
    double passTime = 0.0;
    QSize hostViewSize;
    int progressValue = 0;
};

// The event type every window event uses; registered once per process.
QEvent::Type GlintviewWindowEventType();
GlintviewWindowEvent* CreateWindowEvent(int kind);
// Posts an event at normal priority; safe from any thread. The receiver takes ownership.
void PostWindowEvent(QObject* window, GlintviewWindowEvent* event);
void PostWindowEvent(QObject* window, int kind);
