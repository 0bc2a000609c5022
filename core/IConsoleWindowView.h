#pragma once

#include "core/WindowHandle.h"

#include <string>

namespace Corvane {

class Console_Windows;

// Screen rectangle in pixels: left and top inclusive, right and bottom exclusive.
struct ConsoleWindowRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const ConsoleWindowRect&) const = default;
};

// How a piece of log text looks: bold or not, and its colour.
struct ConsoleTextFormat
{
    bool bold = false;
    int red = 0;
    int green = 0;
    int blue = 0;

    bool operator==(const ConsoleTextFormat&) const = default;
};

// The on-screen part of the console window, supplied by a window toolkit outside the core. It
// lives on the thread that opened it, and only PostDrain is called from other threads. Deleting
// it takes the window off the screen; after that it makes no further calls on the console.
//
// The window reports back to its console: Console_Windows::HandleCommand for a menu command,
// GetVerbosityCommand when the verbosity menu opens, DrainQueue when a posted drain arrives, and
// WindowDestroyed when the user closes it (the console then deletes the view).
class IConsoleWindowView
{
public:
    virtual ~IConsoleWindowView() = default;

    virtual ConsoleWindowRect GetRect() = 0;
    // Moves the window, keeping its size and stacking order.
    virtual void Move(int x, int y) = 0;
    virtual void SetRect(const ConsoleWindowRect& rect) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void Show() = 0;

    // Adds text at the end. While the user's caret is at the end the view follows the new text;
    // otherwise the selection and the scroll position stay. False when the control did not take it.
    virtual bool AppendText(const std::string& text, const ConsoleTextFormat& format) = 0;
    virtual std::string GetPlainText() = 0;
    virtual void ClearText() = 0;
    virtual void CopySelection() = 0;
    virtual void SelectAll() = 0;
    // Asks the user where to save the log; false on cancel.
    virtual bool AskSavePath(std::string& path) = 0;

    // Any thread: have the window's thread call DrainQueue on the console soon.
    virtual void PostDrain() = 0;
};

// Makes the views; a GUI program registers one with SetConsoleWindowFactory.
class IConsoleWindowFactory
{
public:
    virtual ~IConsoleWindowFactory() = default;

    // The screen rectangle of the parent window, or of the desktop for a null parent.
    virtual bool GetParentRect(WindowHandle parent, ConsoleWindowRect& rect) = 0;
    // A new window at `rect` owned by `parent`, not yet shown; null on failure.
    virtual IConsoleWindowView* CreateView(Console_Windows* console, WindowHandle parent,
                                           const ConsoleWindowRect& rect, const std::string& caption) = 0;
};

// Without a registered factory the console window cannot open. The factory must outlive its
// registration; null unregisters.
void SetConsoleWindowFactory(IConsoleWindowFactory* factory);
IConsoleWindowFactory* GetConsoleWindowFactory();

} // namespace Corvane
