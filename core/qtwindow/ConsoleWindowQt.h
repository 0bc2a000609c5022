#pragma once

namespace Corvane {

// Lets the console window open as a Qt Widgets window. Call on the GUI thread once the
// QApplication exists; unregister before it goes away. Open, close and place the window on the
// GUI thread; any thread may log to it.
void RegisterQtConsoleWindow();
void UnregisterQtConsoleWindow();

} // namespace Corvane
