#pragma once

#include "core/IAssertHandler.h"
#include "core/IAssertHandler_Windows.h"
#include "core/WindowHandle.h"

#include <cstdio>
#include <string>

namespace Corvane {

enum BuiltinAssertHandlerID
{
    AssertHandlerNull = 0,
    AssertHandlerStdout = 1,
    AssertHandlerBasicWin = 2,
    AssertHandlerAdvancedWin = 3,
};

// Stays silent and always answers "ignore".
class AssertHandler_Null : public IAssertHandler
{
public:
    int Report(const char* expression, int line, const char* file, const char* message) override;
};

// Prints the report on standard output and reads the answer from standard input.
class AssertHandler_Stdout : public IAssertHandler
{
public:
    int Report(const char* expression, int line, const char* file, const char* message) override;

    // The same dialogue over any pair of streams. The end of the input (or a read error) answers
    // "ignore", so a program without a terminal never waits forever.
    static int ReportOn(std::FILE* in, std::FILE* out, const char* expression, int line,
                        const char* file, const char* message);
};

// Without a dialog toolkit in the core these print the report on standard output and ask there;
// a GUI program installs its own handler for real dialogs.
class AssertHandler_BasicWin : public IAssertHandler_Windows
{
public:
    int Report(const char* expression, int line, const char* file, const char* message) override;
    void SetParentWindow(WindowHandle parent) override { _parent = parent; }
    WindowHandle GetParentWindow() const { return _parent; }

protected:
    WindowHandle _parent = nullptr;
};

// Adds the caller's call stack to the report.
class AssertHandler_AdvancedWin : public IAssertHandler_Windows
{
public:
    int Report(const char* expression, int line, const char* file, const char* message) override;
    // Writes "Call Stack" and the stack text, then holds the standard-output dialogue.
    static int ReportOn(std::FILE* in, std::FILE* out, const char* expression, int line,
                        const char* file, const char* message);
    void SetParentWindow(WindowHandle parent) override { _parent = parent; }
    WindowHandle GetParentWindow() const { return _parent; }

protected:
    WindowHandle _parent = nullptr;
};

IAssertHandler* GetActiveAssertHandler();

// The handler must not be null and must outlive its time as the active handler.
void SetActiveAssertHandler(IAssertHandler* handler);

// Ids 0-3 pick a built-in handler (the dialog handlers get the parent window first) and answer
// true; any other id answers false and keeps the active handler.
bool SetActiveAssertHandler(BuiltinAssertHandlerID id, WindowHandle parent);

// The report as the dialog handlers show and copy it, lines ended by "\n".
std::string BuildAssertReportText(const char* expression, int line, const char* file,
                                  const char* message);

// The calling thread's call stack, one frame a line, as far as the C library can name it.
std::string CollectCallStackText();

// What a checking site does with the handler's answer: 2 breaks into an attached debugger,
// 1 silences the site, anything else goes on.
void HandleAssertAnswer(int answer, bool& ignoreAlways);

} // namespace Corvane
