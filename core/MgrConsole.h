/*
 * Declares a console manager that keeps a list of IConsole pointers and one active console, with
 * numbered slots for built-in back-ends made by registered factories. The printf-style calls come
 * in wide and narrow pairs, matched by DispatchWideV and DispatchV, which take the arguments as a
 * va_list; Deliver takes text with nothing left to format. Settings for verbosity, asserting and
 * opening a window on a message are kept beside the list.
 */
#pragma once

#include "core/IMgrConsole.h"

#include <cstdarg>
#include <vector>

namespace Corvane {

class MgrConsole : public IMgrConsole
{
public:
    static constexpr int kBuiltinConsoleCount = 5;

    // Builds the back-end of one built-in slot. The window (2) and remote (4) back-ends live in
    // other units of the SDK and register here; until they do, those slots stay empty.
    using BuiltinConsoleFactory = IConsole* (*)(MgrConsole* owner);
    // Static, so a unit can register its back-end without a manager at hand; the factory gets the
    // manager later as owner.
    static bool SetBuiltinConsoleFactory(int index, BuiltinConsoleFactory factory);

    MgrConsole();
    ~MgrConsole() override;
    // A copy would hold the same raw console pointers, leaving two managers able to destroy one
    // console.
    MgrConsole(const MgrConsole&) = delete;
    MgrConsole& operator=(const MgrConsole&) = delete;

    bool AddConsole(IConsole* console) override;
    IConsole* GetBuiltinConsole(int index) override;
    void RemoveConsole(IConsole* console, bool destroy) override;
    void RemoveBuiltinConsole(int index) override;
    void RemoveAllConsoles(bool destroy) override;
    bool ForEachConsole(fastdelegate::FastDelegate1<IConsole*, bool> visitor) override;
    bool SetActiveConsole(IConsole* console) override;
    bool ActivateBuiltinConsole(int index) override;

    bool OpenConsoleWindow(WindowHandle parent, int placement) override;
    bool SetConsoleWindowPlacement(int placement) override;
    bool SetConsoleWindowTitle(const std::string& title) override;
    bool CloseConsoleWindow() override;
    void SetOpenWindowOnMessage(bool onWarning, bool onError, WindowHandle parent,
                                int placement) override;

    void SetVerbosity(int level) override;
    int GetVerbosity() override;
    void SetAssertOnError(bool assertOnError) override;
    bool GetAssertOnError() override;

    void Message(IConsole::MessageType type, IConsole::VerbosityLevel level, const wchar_t* format,
                 ...) override;
    // The positions count the hidden this as 1: type is 2, level 3, format 4 and the first
    // variadic argument 5.
    void Message(IConsole::MessageType type, IConsole::VerbosityLevel level, const char* format,
                 ...) override CORVANE_PRINTF_FORMAT(4, 5);
    void Debug(const wchar_t* format, ...) override;
    void Debug(const char* format, ...) override CORVANE_PRINTF_FORMAT(2, 3);
    void Verbose(const wchar_t* format, ...) override;
    void Verbose(const char* format, ...) override CORVANE_PRINTF_FORMAT(2, 3);
    void Info(const wchar_t* format, ...) override;
    void Info(const char* format, ...) override CORVANE_PRINTF_FORMAT(2, 3);
    void Warning(const wchar_t* format, ...) override;
    void Warning(const char* format, ...) override CORVANE_PRINTF_FORMAT(2, 3);
    void Error(const wchar_t* format, ...) override;
    void Error(const char* format, ...) override CORVANE_PRINTF_FORMAT(2, 3);
    void BlockBegin(IConsole::VerbosityLevel level, const wchar_t* format, ...) override;
    void BlockBegin(IConsole::VerbosityLevel level, const char* format, ...) override
        CORVANE_PRINTF_FORMAT(3, 4);
    void BlockEnd(IConsole::VerbosityLevel level, const wchar_t* format, ...) override;
    void BlockEnd(IConsole::VerbosityLevel level, const char* format, ...) override
        CORVANE_PRINTF_FORMAT(3, 4);

protected:
    void DispatchV(IConsole::MessageType type, IConsole::VerbosityLevel level, const char* format,
                   va_list arguments);
    void DispatchWideV(IConsole::MessageType type, IConsole::VerbosityLevel level,
                       const wchar_t* format, va_list arguments);
    void Deliver(IConsole::MessageType type, IConsole::VerbosityLevel level, const char* text);
    // The class keyword in the return type also declares the name, so this line needs no include
    // for it.
    class IUIConsoleInterface* ActiveWindowInterface();

    // Raw pointers: erasing an entry does not delete the console, so removal takes a destroy flag
    // to say which is wanted.
    std::vector<IConsole*> _consoles;
    // Null until a console is chosen. Deleting the console it names does not reset it, so removal
    // has to clear it too.
    IConsole* _activeConsole = nullptr;
    bool _openWindowOnWarning = false;
    bool _openWindowOnError = false;
    WindowHandle _openWindowParent = nullptr;
    int _openWindowPlacement = 0;
    int _verbosity = IConsole::Info;
    bool _assertOnError = false;
};

} // namespace Corvane
