#pragma once

// Header-only helpers for tests of code that logs or asserts through CorvaneCore; include them
// only from tests that link CorvaneCore.

#include "core/AssertHandlers.h"
#include "core/IConsole.h"

#include <string>
#include <vector>

namespace Corvane::Testing {

// Keeps every message the console manager hands it, unfiltered.
class RecordingConsole : public IConsole
{
public:
    struct Entry
    {
        MessageType type;
        VerbosityLevel level;
        std::string text;
    };

    void Write(MessageType type, VerbosityLevel level, const char* text) override
    {
        entries.push_back({type, level, text ? text : "<null>"});
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Entry& entry : entries)
            texts.push_back(entry.text);
        return texts;
    }

    std::vector<Entry> entries;
};

// Answers each report with a fixed answer and keeps what was reported.
class RecordingAssertHandler : public IAssertHandler
{
public:
    struct Report_
    {
        std::string expression;
        int line;
        std::string file;
        std::string message;
        bool messageWasNull;
    };

    explicit RecordingAssertHandler(int answer = 0) : answer(answer) {}

    int Report(const char* expression, int line, const char* file, const char* message) override
    {
        reports.push_back({expression ? expression : "", line, file ? file : "",
                           message ? message : "", message == nullptr});
        return answer;
    }

    int answer;
    std::vector<Report_> reports;
};

// Makes a handler active for one scope and puts the previous one back afterwards.
class ScopedAssertHandler
{
public:
    explicit ScopedAssertHandler(IAssertHandler* handler) : _previous(GetActiveAssertHandler())
    {
        SetActiveAssertHandler(handler);
    }
    ~ScopedAssertHandler() { SetActiveAssertHandler(_previous); }
    ScopedAssertHandler(const ScopedAssertHandler&) = delete;
    ScopedAssertHandler& operator=(const ScopedAssertHandler&) = delete;

private:
    IAssertHandler* _previous;
};

} // namespace Corvane::Testing
