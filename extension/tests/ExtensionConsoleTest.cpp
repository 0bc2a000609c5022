/*
 * Drives an ExtensionConsole over a temporary file at several verbosities and compares the whole
 * text left there. The verbosity is set on the manager console, not on the one under test, so the
 * old value is saved first and put back after the loop.
 */
#include "extension/ExtensionConsole.h"

#include "core/IMgrConsole.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Written(std::FILE* file)
{
    // A stream open for update needs a reposition between writing and reading; this one also
    // returns to the first byte.
    std::rewind(file);
    std::string text;
    char buffer[256];
    while (const size_t got = std::fread(buffer, 1, sizeof(buffer), file))
        text.append(buffer, got);
    return text;
}

}

// Only errors and warnings reach the host, within the console's verbosity, each as one line.
TEST(ExtensionConsole, WritesErrorsAndWarningsAsLinesOfTheModule)
{
    Corvane::IMgrConsole* manager = Corvane::GetMgrConsole();
    const int verbosity = manager->GetVerbosity();
    struct Case
    {
        int verbosity;
        const char* expected;
    };
    // Verbosity 5 expects the same text as 3, so the detail levels stay out even at the higher
    // setting; 1 loses "w2", and 0 loses the errors too.
    const Case cases[] = {
        {5, "GXExtension2015x64: error: e1\nGXExtension2015x64: warning: w2\nGXExtension2015x64: error: cut\n"},
        {3, "GXExtension2015x64: error: e1\nGXExtension2015x64: warning: w2\nGXExtension2015x64: error: cut\n"},
        {1, "GXExtension2015x64: error: e1\nGXExtension2015x64: error: cut\n"},
        {0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verbosity);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        manager->SetVerbosity(c.verbosity);
        ExtensionConsole console(file);
        console.Write(Corvane::IConsole::Line, Corvane::IConsole::Error, "e1\n");
        console.Write(Corvane::IConsole::Line, Corvane::IConsole::Warning, "w2\n");
        for (auto level : {Corvane::IConsole::Silent, Corvane::IConsole::Info, Corvane::IConsole::Verbose,
                           Corvane::IConsole::Debug})
            console.Write(Corvane::IConsole::Line, level, "detail\n");
        // A text without its line end still ends the line.
        console.Write(Corvane::IConsole::Line, Corvane::IConsole::Error, "cut");
        EXPECT_EQ(Written(file), c.expected);
        std::fclose(file);
    }
    manager->SetVerbosity(verbosity);
}
