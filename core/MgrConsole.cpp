/*
 * Formats printf-style messages, turning wide ones into UTF-8, and passes the text to each listed
 * console. The variadic calls go through DispatchV or DispatchWideV, and both end in Deliver,
 * which may first open the active console's window and may assert after an error. The console list
 * starts with a fixed block of built-in slots, filled on demand from a table of factories, with
 * added consoles behind them. The window calls act on one active console, which need not be on the
 * list. Nothing here locks, so calls must not overlap across threads.
 */
#include "core/MgrConsole.h"

#include "core/Assert.h"
#include "core/ConsoleFile.h"
#include "core/ConsoleNull.h"
#include "core/ConsoleStdout.h"
#include "core/IUIConsoleInterface.h"
#include "core/Utf8Util.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>

namespace Corvane {

namespace {

IConsole* CreateNullConsole(MgrConsole* owner)
{
    return new Console_Null(owner);
}

IConsole* CreateStdoutConsole(MgrConsole* owner)
{
    return new Console_Stdout(owner);
}

IConsole* CreateFileConsole(MgrConsole* owner)
{
    return new Console_File(owner);
}

// Plain function pointers, constant-initialised: registrations made from other units' static
// constructors cannot run before this table exists.
MgrConsole::BuiltinConsoleFactory g_builtinFactories[MgrConsole::kBuiltinConsoleCount] = {
    &CreateNullConsole, &CreateStdoutConsole, nullptr, &CreateFileConsole, nullptr};

// vswprintf cannot measure, so the buffer grows until the text fits; a format that fails at this
// size fails for good (an unconvertible narrow argument, for one).
constexpr std::size_t kMaxWideMessage = std::size_t(1) << 22;

} // namespace

// Changes the process-wide table, not a live console: a slot already filled keeps its console
// until it is removed. A null factory switches creation off for that slot.
bool MgrConsole::SetBuiltinConsoleFactory(int index, BuiltinConsoleFactory factory)
{
    if (index < 0 || index >= kBuiltinConsoleCount)
        return false;
    g_builtinFactories[index] = factory;
    return true;
}

// The first kBuiltinConsoleCount places stay reserved even when null, so that a built-in index is
// also a position in the list; the list never gets shorter than that.
MgrConsole::MgrConsole() : _consoles(kBuiltinConsoleCount, nullptr) {}

MgrConsole::~MgrConsole()
{
    RemoveAllConsoles(true);
}

// The manager takes the console over and deletes it in its destructor unless it was dropped
// earlier with destroy false, so it must come from new.
bool MgrConsole::AddConsole(IConsole* console)
{
    if (!console)
        return false;
    for (IConsole* listed : _consoles) {
        if (listed == console)
            return false;
    }
    _consoles.push_back(console);
    return true;
}

IConsole* MgrConsole::GetBuiltinConsole(int index)
{
    if (index < 0 || index >= kBuiltinConsoleCount)
        return nullptr;
    // Created on first request. Without a factory, as for slots 2 and 4 in the initial table, the
    // answer is null and a later call tries again.
    if (!_consoles[index] && g_builtinFactories[index])
        _consoles[index] = g_builtinFactories[index](this);
    return _consoles[index];
}

// A console in a built-in slot is deleted whatever destroy says; the flag counts only for added
// ones.
void MgrConsole::RemoveConsole(IConsole* console, bool destroy)
{
    if (!console)
        return;
    if (_activeConsole == console)
        _activeConsole = nullptr;
    for (int index = 0; index < kBuiltinConsoleCount; ++index) {
        if (_consoles[index] == console) {
            RemoveBuiltinConsole(index);
            return;
        }
    }
    for (auto it = _consoles.begin() + kBuiltinConsoleCount; it != _consoles.end(); ++it) {
        if (*it == console) {
            _consoles.erase(it);
            if (destroy)
                delete console;
            return;
        }
    }
}

void MgrConsole::RemoveBuiltinConsole(int index)
{
    if (index < 0 || index >= kBuiltinConsoleCount)
        return;
    IConsole* console = _consoles[index];
    if (!console)
        return;
    // The window operations must not reach a deleted console.
    if (_activeConsole == console)
        _activeConsole = nullptr;
    _consoles[index] = nullptr;
    delete console;
}

// With destroy false the built-in consoles too are only dropped, and freeing them falls to whoever
// holds the pointers. The slots end up null, ready for GetBuiltinConsole.
void MgrConsole::RemoveAllConsoles(bool destroy)
{
    if (destroy) {
        for (IConsole* console : _consoles)
            delete console;
    }
    _consoles.assign(kBuiltinConsoleCount, nullptr);
    _activeConsole = nullptr;
}

// The visitor stops the walk by returning false, which is then the result. It must not call
// AddConsole or remove an added console, since that would invalidate the iterators of this loop.
bool MgrConsole::ForEachConsole(fastdelegate::FastDelegate1<IConsole*, bool> visitor)
{
    for (IConsole* console : _consoles) {
        if (console && !visitor(console))
            return false;
    }
    return true;
}

// Null clears the choice. The console is not checked against the list, so one kept outside it must
// be reset, here or through RemoveConsole, before it is deleted.
bool MgrConsole::SetActiveConsole(IConsole* console)
{
    _activeConsole = console;
    return true;
}

bool MgrConsole::ActivateBuiltinConsole(int index)
{
    IConsole* console = GetBuiltinConsole(index);
    if (!console)
        return false;
    return SetActiveConsole(console);
}

IUIConsoleInterface* MgrConsole::ActiveWindowInterface()
{
    if (!_activeConsole)
        return nullptr;
    InterfaceBase* base = _activeConsole->GetInterface(0);
    if (!base || base->GetInterfaceType() != 0)
        return nullptr;
    return static_cast<IUIConsoleInterface*>(base);
}

bool MgrConsole::OpenConsoleWindow(WindowHandle parent, int placement)
{
    IUIConsoleInterface* window = ActiveWindowInterface();
    return window && window->Open(parent, placement);
}

bool MgrConsole::SetConsoleWindowPlacement(int placement)
{
    IUIConsoleInterface* window = ActiveWindowInterface();
    return window && window->SetPlacement(placement);
}

bool MgrConsole::SetConsoleWindowTitle(const std::string& title)
{
    IUIConsoleInterface* window = ActiveWindowInterface();
    return window && window->SetTitle(title);
}

bool MgrConsole::CloseConsoleWindow()
{
    IUIConsoleInterface* window = ActiveWindowInterface();
    return window && window->Close();
}

// Only stores the wish; Deliver opens the window at the next message of a chosen level, through
// whichever console is active then.
void MgrConsole::SetOpenWindowOnMessage(bool onWarning, bool onError, WindowHandle parent,
                                        int placement)
{
    _openWindowOnWarning = onWarning;
    _openWindowOnError = onError;
    _openWindowParent = parent;
    _openWindowPlacement = placement;
}

// The level is only stored; Deliver does not compare messages with it.
void MgrConsole::SetVerbosity(int level)
{
    _verbosity = level;
}

int MgrConsole::GetVerbosity()
{
    return _verbosity;
}

void MgrConsole::SetAssertOnError(bool assertOnError)
{
    _assertOnError = assertOnError;
}

bool MgrConsole::GetAssertOnError()
{
    return _assertOnError;
}

void MgrConsole::Deliver(IConsole::MessageType type, IConsole::VerbosityLevel level,
                         const char* text)
{
    // Done before the writing, so that the window can be there for the message that caused it. If
    // opening fails, the text still goes out.
    if ((_openWindowOnWarning && level == IConsole::Warning) ||
        (_openWindowOnError && level == IConsole::Error))
        OpenConsoleWindow(_openWindowParent, _openWindowPlacement);

    // By index: a console may register another one while it writes.
    for (std::size_t i = 0; i < _consoles.size(); ++i) {
        if (IConsole* console = _consoles[i])
            console->Write(type, level, text);
    }

    // Comes last so that the consoles have the text before an assertion can halt the program. The
    // level decides, not the type, so a block begun at Error asserts too.
    if (_assertOnError && level == IConsole::Error) {
        const std::string report = std::string("Console received an `Error` message: ") + text;
        CORVANE_ASSERT_FAIL(report.c_str());
    }
}

void MgrConsole::DispatchV(IConsole::MessageType type, IConsole::VerbosityLevel level,
                           const char* format, va_list arguments)
{
    std::string text;
    if (format) {
        // Measuring uses up its argument list, so it works on a copy and leaves the original for
        // the second pass.
        va_list measure;
        va_copy(measure, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (length > 0) {
            text.resize(static_cast<std::size_t>(length));
            // The extra one is for the terminator: "%d" with 42 measures 2, the string is sized 2
            // and vsnprintf is given 3.
            std::vsnprintf(text.data(), text.size() + 1, format, arguments);
        }
    }
    Deliver(type, level, text.c_str());
}

void MgrConsole::DispatchWideV(IConsole::MessageType type, IConsole::VerbosityLevel level,
                               const wchar_t* format, va_list arguments)
{
    std::wstring wide;
    if (format && *format) {
        // Tries 256, 512 and so on up to 4194304 wide characters: a text of 300 fails at 256, fits
        // at 512 and is then cut back to 300.
        for (std::size_t capacity = 256; capacity <= kMaxWideMessage; capacity *= 2) {
            wide.resize(capacity);
            va_list attempt;
            va_copy(attempt, arguments);
            // Cleared because a library call need not reset errno, and a stale EILSEQ would end
            // the loop early.
            errno = 0;
            const int length = std::vswprintf(wide.data(), capacity, format, attempt);
            const int error = errno;
            va_end(attempt);
            if (length >= 0) {
                wide.resize(static_cast<std::size_t>(length));
                break;
            }
            // If no size succeeds the text stays empty, and an empty message is still delivered.
            wide.clear();
            // A narrow argument the locale cannot convert fails at any size.
            if (error == EILSEQ)
                break;
        }
    }
    // Converted in full to UTF-8 rather than through the locale's multibyte set into a buffer
    // sized by the wide length, which cut or lost every character outside ASCII.
    const std::string text = utf8util::Utf16ToUtf8(wide);
    Deliver(type, level, text.c_str());
}

// A macro because va_start works only inside the variadic function itself; format must be that
// function's last named parameter.
#define CORVANE_DISPATCH(type, level, format)                                                      \
    do {                                                                                           \
        va_list arguments;                                                                         \
        va_start(arguments, format);                                                               \
        DispatchV(type, level, format, arguments);                                                 \
        va_end(arguments);                                                                         \
    } while (0)

#define CORVANE_DISPATCH_WIDE(type, level, format)                                                 \
    do {                                                                                           \
        va_list arguments;                                                                         \
        va_start(arguments, format);                                                               \
        DispatchWideV(type, level, format, arguments);                                             \
        va_end(arguments);                                                                         \
    } while (0)

void MgrConsole::Message(IConsole::MessageType type, IConsole::VerbosityLevel level,
                         const wchar_t* format, ...)
{
    CORVANE_DISPATCH_WIDE(type, level, format);
}

void MgrConsole::Message(IConsole::MessageType type, IConsole::VerbosityLevel level,
                         const char* format, ...)
{
    CORVANE_DISPATCH(type, level, format);
}

void MgrConsole::Debug(const wchar_t* format, ...)
{
    CORVANE_DISPATCH_WIDE(IConsole::Line, IConsole::Debug, format);
}

void MgrConsole::Debug(const char* format, ...)
{
    CORVANE_DISPATCH(IConsole::Line, IConsole::Debug, format);
}

void MgrConsole::Verbose(const wchar_t* format, ...)
{
    CORVANE_DISPATCH_WIDE(IConsole::Line, IConsole::Verbose, format);
}

void MgrConsole::Verbose(const char* format, ...)
{
    CORVANE_DISPATCH(IConsole::Line, IConsole::Verbose, format);
}

void MgrConsole::Info(const wchar_t* format, ...)
{
    CORVANE_DISPATCH_WIDE(IConsole::Line, IConsole::Info, format);
}

void MgrConsole::Info(const char* format, ...)
{
    CORVANE_DISPATCH(IConsole::Line, IConsole::Info, format);
}

void MgrConsole::Warning(const wchar_t* format, ...)
{
    CORVANE_DISPATCH_WIDE(IConsole::Line, IConsole::Warning, format);
}

void MgrConsole::Warning(const char* format, ...)
{
    CORVANE_DISPATCH(IConsole::Line, IConsole::Warning, format);
}

void MgrConsole::Error(const wchar_t* format, ...)
{
    CORVANE_DISPATCH_WIDE(IConsole::Line, IConsole::Error, format);
}

void MgrConsole::Error(const char* format, ...)
{
    CORVANE_DISPATCH(IConsole::Line, IConsole::Error, format);
}

void MgrConsole::BlockBegin(IConsole::VerbosityLevel level, const wchar_t* format, ...)
{
    CORVANE_DISPATCH_WIDE(IConsole::BlockBegin, level, format);
}

void MgrConsole::BlockBegin(IConsole::VerbosityLevel level, const char* format, ...)
{
    CORVANE_DISPATCH(IConsole::BlockBegin, level, format);
}

void MgrConsole::BlockEnd(IConsole::VerbosityLevel level, const wchar_t* format, ...)
{
    CORVANE_DISPATCH_WIDE(IConsole::BlockEnd, level, format);
}

void MgrConsole::BlockEnd(IConsole::VerbosityLevel level, const char* format, ...)
{
    CORVANE_DISPATCH(IConsole::BlockEnd, level, format);
}

// Built on the first call and destroyed at program exit, which deletes the consoles still listed.
IMgrConsole* GetMgrConsole()
{
    static MgrConsole manager;
    return &manager;
}

} // namespace Corvane
