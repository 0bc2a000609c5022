#pragma once

// The compile and link logs. Compile messages are "ERROR: String 0 Line <n>: <message>" so that
// callers can map the line back to where the printed source came from; the count of errors is
// capped so that a pathological text cannot grow the log without bound.

#include <string>
#include <string_view>
#include <vector>

namespace beamkit::bksl {

class Diagnostics {
public:
    static constexpr int kMaxErrors = 100;

    void Error(int line, std::string_view message);
    void Warning(int line, std::string_view message);
    // Link messages carry no line: "ERROR: Link: <message>".
    void LinkError(std::string_view message);
    void LinkWarning(std::string_view message);

    int ErrorCount() const { return _errors; }
    // True once the cap was reached; the compile then stops.
    bool Stopped() const { return _stopped; }
    // Compile messages in line order (the lexer's come first otherwise), then link messages.
    std::string TakeLog();

private:
    struct Entry {
        int line;
        std::string text;
    };
    std::vector<Entry> _entries;
    std::string _log;
    int _errors = 0;
    int _warnings = 0; // capped like errors, silently: warnings never stop a compile
    bool _stopped = false;
};

// "'<text>'" with bytes outside printable ASCII written as \xNN, so a log stays plain text.
std::string Quote(std::string_view text);

}
