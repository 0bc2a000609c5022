#pragma once

// The window layer's Qt application and the start-up work other threads hand to the GUI thread.

#include "server/engine/RenderSessionParams.h"

#include <QApplication>
#include <QEvent>

class HLGlintviewAppUI;

enum StartupEventKind
{
    StartupBeginLog = 0,
    StartupInitRendering = 1,
    StartupNotificationsDialog = 2,
    StartupAboutDialog = 3,
};

// One piece of start-up work for the GUI thread; only InitRendering uses the session parameters.
class StartupEvent : public QEvent
{
public:
    StartupEvent(int type, StartupEventKind kind, const RenderSessionParams& params = RenderSessionParams())
        : QEvent(QEvent::Type(type)), kind(kind), params(params)
    {
    }
    const StartupEventKind kind;
    const RenderSessionParams params;
};

// The program's application object: the window icon, and the start-up events run through the
// plug-in.
class HLApplication : public QApplication
{
public:
    HLApplication(HLGlintviewAppUI* appUI, int startupEventType, int& argc, char** argv);

protected:
    bool event(QEvent* event) override;

private:
    HLGlintviewAppUI* _appUI;
    int _startupEventType;
};
