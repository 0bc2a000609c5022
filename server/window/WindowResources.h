#pragma once

#include "server/engine/PrismhostConstants.h"

#include <QColor>
#include <QString>

// Registers the window's compiled-in images (":shutter_button.png" and the others). The window
// is a static library, so its resource would be dropped by the linker unless something refers to
// it; call this once after the application object exists. Calling it again does no harm.
void InitWindowResources();

// "1.2.24": the program's own version.
inline QString ProgramVersionText()
{
    return QString("%1.%2.%3").arg(kProgramVersionMajor).arg(kProgramVersionMinor).arg(kProgramVersionBuild);
}

// One of the server's window colours (PrismhostConstants.h) as Qt takes it.
inline QColor WindowColour(const Rgba8& c)
{
    return QColor(c.r, c.g, c.b, c.a);
}
