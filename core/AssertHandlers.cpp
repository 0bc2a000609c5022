/*
 * Routes failed checks to one process-wide active handler and acts on its answer. A failing site
 * calls Report on the active handler and passes the number it returns to HandleAssertAnswer, where
 * 0 goes on, 1 silences that site and 2 breaks into the debugger. The console prompt in
 * AssertHandler_Stdout::ReportOn does the asking for each built-in handler but the null one.
 * Switching handlers only changes a shared pointer, which owns nothing.
 */
#include "core/AssertHandlers.h"

#include "core/Debugger.h"

#include <cctype>
#include <cstdlib>
#include <execinfo.h>

namespace Corvane {

namespace {

AssertHandler_Null g_nullHandler;
AssertHandler_Stdout g_stdoutHandler;
AssertHandler_BasicWin g_basicHandler;
AssertHandler_AdvancedWin g_advancedHandler;

// Constant-initialised, so checks raised while other libraries construct their statics already
// find the standard-output handler.
IAssertHandler* g_activeHandler = &g_stdoutHandler;

// The pointer is tested before it is read, so null and "" both count as no text.
bool HasText(const char* text)
{
    return text && *text;
}

// Labels are right-aligned to ten columns: "Message" gets three leading spaces, "Expression" none.
// A null or empty value drops the whole line.
void WriteField(std::FILE* out, const char* label, const char* value)
{
    if (HasText(value))
        std::fprintf(out, "%10s : %s\n", label, value);
}

} // namespace

int AssertHandler_Null::Report(const char*, int, const char*, const char*)
{
    // 0 leaves the site's flag unset, so the same check comes back here each time it fails.
    return 0;
}

int AssertHandler_Stdout::Report(const char* expression, int line, const char* file,
                                 const char* message)
{
    return ReportOn(stdin, stdout, expression, line, file, message);
}

// Returns 0, 1 or 2 and asks again until it has one of them. One non-space character is read per
// round, so the input "xa" prints the retry line once and then answers 1 without further typing.
int AssertHandler_Stdout::ReportOn(std::FILE* in, std::FILE* out, const char* expression, int line,
                                   const char* file, const char* message)
{
    std::fputs("\n=================== ASSERT =====================\n", out);
    WriteField(out, "Message", message);
    WriteField(out, "Expression", expression);
    WriteField(out, "File", file);
    std::fprintf(out, "%10s : %d\n", "Line", line);
    std::fputs("------------------------------------------------\n", out);
    std::fputs("(I)gnore    (A)lways Ignore    (B)reak\n", out);

    for (;;) {
        std::fputs("Choose [ I | A | B ]: ", out);
        std::fflush(out);

        // Kept as an int so that EOF stays distinct from every byte value.
        int c;
        do {
            c = std::fgetc(in);
        } while (c != EOF && std::isspace(static_cast<unsigned char>(c)));

        int answer = -1;
        if (c == EOF) {
            // Nobody can answer: the prompt line has no line end of its own yet.
            std::fputs("\n", out);
            // Without an answer here, a closed input would repeat the prompt forever.
            answer = 0;
        } else if (c == 'I' || c == 'i') {
            answer = 0;
        } else if (c == 'A' || c == 'a') {
            answer = 1;
        } else if (c == 'B' || c == 'b') {
            answer = 2;
        }

        if (answer >= 0) {
            std::fputs("================================================\n\n", out);
            std::fflush(out);
            return answer;
        }
        std::fputs("Incorrect input. Try again...\n", out);
    }
}

int AssertHandler_BasicWin::Report(const char* expression, int line, const char* file,
                                   const char* message)
{
    return AssertHandler_Stdout::ReportOn(stdin, stdout, expression, line, file, message);
}

int AssertHandler_AdvancedWin::Report(const char* expression, int line, const char* file,
                                      const char* message)
{
    return ReportOn(stdin, stdout, expression, line, file, message);
}

// The stack is printed ahead of the prompt, so it can be read before an answer is chosen.
int AssertHandler_AdvancedWin::ReportOn(std::FILE* in, std::FILE* out, const char* expression,
                                        int line, const char* file, const char* message)
{
    const std::string stack = CollectCallStackText();
    std::fprintf(out, "\nCall Stack\n%s", stack.c_str());
    return AssertHandler_Stdout::ReportOn(in, out, expression, line, file, message);
}

IAssertHandler* GetActiveAssertHandler()
{
    return g_activeHandler;
}

// Only the pointer is stored, so the handler must outlive its time as the active one. Null keeps
// the current handler.
void SetActiveAssertHandler(IAssertHandler* handler)
{
    // A null handler would crash the next failed check anywhere in the process.
    if (handler)
        g_activeHandler = handler;
}

bool SetActiveAssertHandler(BuiltinAssertHandlerID id, WindowHandle parent)
{
    switch (id) {
    case AssertHandlerNull:
        g_activeHandler = &g_nullHandler;
        return true;
    case AssertHandlerStdout:
        g_activeHandler = &g_stdoutHandler;
        return true;
    case AssertHandlerBasicWin:
        // The parent is set before the handler becomes active, and a later call replaces it.
        g_basicHandler.SetParentWindow(parent);
        g_activeHandler = &g_basicHandler;
        return true;
    case AssertHandlerAdvancedWin:
        g_advancedHandler.SetParentWindow(parent);
        g_activeHandler = &g_advancedHandler;
        return true;
    }
    // An unknown id leaves the active handler as it was.
    return false;
}

std::string BuildAssertReportText(const char* expression, int line, const char* file,
                                  const char* message)
{
    std::string text;
    if (HasText(message)) {
        text += '"';
        text += message;
        text += "\"\n\n";
    }
    if (HasText(expression)) {
        text += "Expression: \"";
        text += expression;
        text += "\"\n";
    }
    text += "File: ";
    // Appending a null pointer to a std::string is undefined, so a missing file becomes empty
    // text.
    text += file ? file : "";
    text += "\nLine: ";
    text += std::to_string(line);
    text += "\n";
    return text;
}

// Gives one line per frame, innermost first, and stops at 64 frames.
std::string CollectCallStackText()
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    if (count <= 0)
        return "no call stack available\n";
    std::string text;
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        if (symbols) {
            text += symbols[i];
        } else {
            char address[32];
            std::snprintf(address, sizeof(address), "%p", frames[i]);
            text += address;
        }
        text += '\n';
    }
    // The names share one allocation, so a single free releases them all; it also accepts the null
    // left when no names could be made.
    std::free(symbols);
    return text;
}

// The flag belongs to the failing site. Answers other than 1 and 2 change nothing.
void HandleAssertAnswer(int answer, bool& ignoreAlways)
{
    if (answer == 2)
        BreakIntoDebugger();
    else if (answer == 1)
        ignoreAlways = true;
}

} // namespace Corvane

// Calls of pure virtual functions (a call through a half-built or half-destroyed object) are
// reported like any failed check before the runtime ends the process, as it must.
extern "C" void __cxa_pure_virtual()
{
    static bool ignoreAlways = false;
    if (!ignoreAlways) {
        Corvane::HandleAssertAnswer(Corvane::GetActiveAssertHandler()->Report(
                                        "0", __LINE__, __FILE__,
                                        "System Error: pure virtual call detected!"),
                                    ignoreAlways);
    }
    // Reached whatever the answer, since the caller has no function body to continue from.
    std::abort();
}
