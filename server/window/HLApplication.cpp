/*
 * Sets the window icon and passes start-up events from Qt's event loop to the HLGlintviewAppUI,
 * leaving other events to QApplication.
 */
#include "server/window/HLApplication.h"

#include "server/window/HLGlintviewAppUI.h"

#include <QIcon>

HLApplication::HLApplication(HLGlintviewAppUI* appUI, int startupEventType, int& argc, char** argv)
    : QApplication(argc, argv), _appUI(appUI), _startupEventType(startupEventType)
{
    QIcon icon;
    for (const char* name : {":win_app_icon_48.png", ":win_app_icon_32.png", ":win_app_icon_24.png",
                             ":win_app_icon_16.png"})
        icon.addFile(QString::fromLatin1(name));
    setWindowIcon(icon);
}

bool HLApplication::event(QEvent* event)
{
    // The type number alone justifies the cast below, so only StartupEvent objects may be posted
    // to this object under it.
    if (event->type() != QEvent::Type(_startupEventType))
        return QApplication::event(event);
    _appUI->HandleStartupEvent(static_cast<StartupEvent&>(*event));
    event->accept();
    return true;
}
