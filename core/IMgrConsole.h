#pragma once

#include "core/FastDelegate.h"
#include "core/IConsole.h"
#include "core/WindowHandle.h"

#include <string>

#define CORVANE_PRINTF_FORMAT(formatIndex, firstArgument)                                          \
    __attribute__((format(printf, formatIndex, firstArgument)))

namespace Corvane {

// The process-wide log: formats each message once and hands it to every console. Logging takes no
// lock; adding, removing and activating consoles and changing the settings belong to start-up and
// shutdown, while no other thread logs.
//
// Wide formats follow the C library's wide printf: "%ls" takes a wide string, "%s" a narrow one.
// Wide messages reach the consoles as UTF-8.
class IMgrConsole
{
public:
    virtual ~IMgrConsole() = default;

    virtual bool AddConsole(IConsole* console) = 0;
    // Index 0 null, 1 standard output, 2 window, 3 file, 4 remote; created on first request.
    virtual IConsole* GetBuiltinConsole(int index) = 0;
    virtual void RemoveConsole(IConsole* console, bool destroy) = 0;
    virtual void RemoveBuiltinConsole(int index) = 0;
    virtual void RemoveAllConsoles(bool destroy) = 0;
    // Stops at, and answers false for, the first console the delegate answers false for.
    virtual bool ForEachConsole(fastdelegate::FastDelegate1<IConsole*, bool> visitor) = 0;
    virtual bool SetActiveConsole(IConsole* console) = 0;
    virtual bool ActivateBuiltinConsole(int index) = 0;

    // These reach the window interface of the active console; false without one.
    virtual bool OpenConsoleWindow(WindowHandle parent, int placement) = 0;
    virtual bool SetConsoleWindowPlacement(int placement) = 0;
    virtual bool SetConsoleWindowTitle(const std::string& title) = 0;
    virtual bool CloseConsoleWindow() = 0;
    virtual void SetOpenWindowOnMessage(bool onWarning, bool onError, WindowHandle parent,
                                        int placement) = 0;

    virtual void SetVerbosity(int level) = 0;
    virtual int GetVerbosity() = 0;
    // When set, every Error message is also raised as a failed check.
    virtual void SetAssertOnError(bool assertOnError) = 0;
    virtual bool GetAssertOnError() = 0;

    virtual void Message(IConsole::MessageType type, IConsole::VerbosityLevel level,
                         const wchar_t* format, ...) = 0;
    virtual void Message(IConsole::MessageType type, IConsole::VerbosityLevel level,
                         const char* format, ...) CORVANE_PRINTF_FORMAT(4, 5) = 0;
    virtual void Debug(const wchar_t* format, ...) = 0;
    virtual void Debug(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3) = 0;
    virtual void Verbose(const wchar_t* format, ...) = 0;
    virtual void Verbose(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3) = 0;
    virtual void Info(const wchar_t* format, ...) = 0;
    virtual void Info(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3) = 0;
    virtual void Warning(const wchar_t* format, ...) = 0;
    virtual void Warning(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3) = 0;
    virtual void Error(const wchar_t* format, ...) = 0;
    virtual void Error(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3) = 0;
    virtual void BlockBegin(IConsole::VerbosityLevel level, const wchar_t* format, ...) = 0;
    virtual void BlockBegin(IConsole::VerbosityLevel level, const char* format, ...)
        CORVANE_PRINTF_FORMAT(3, 4) = 0;
    virtual void BlockEnd(IConsole::VerbosityLevel level, const wchar_t* format, ...) = 0;
    virtual void BlockEnd(IConsole::VerbosityLevel level, const char* format, ...)
        CORVANE_PRINTF_FORMAT(3, 4) = 0;
};

// The one console manager of the process, shared by every library; built on first use.
IMgrConsole* GetMgrConsole();

} // namespace Corvane
