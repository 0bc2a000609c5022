/*
 * Registers the window's image and locale resources with Qt's resource system.
 */
#include "server/window/WindowResources.h"

#include <QtGlobal>

void InitWindowResources()
{
    Q_INIT_RESOURCE(glintview_window_images);
    Q_INIT_RESOURCE(glintview_window_locale);
}
