#pragma once

#include <string>
#include <vector>

namespace Corvane {

class IMgrConsole;

// The reasons an operation failed, innermost cause first: the operation that fails adds its
// reason, and each caller that fails in turn adds its own context after it. Print shows them from
// the outside in. One Result belongs to one caller at a time; it takes no lock.
class Result
{
public:
    // Formats one message printf-style (any length) and appends it; answers true.
    bool Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Appends an already formatted message as it stands (a '%' in it is kept); answers true.
    bool Add(const std::string& message);
    // Appends the other's messages in their order; answers true.
    bool Add(const Result& other);

    // When there are messages, writes them last to first, joined by ": " and ended by a newline,
    // as one error message; writes nothing otherwise. Answers true.
    bool Print(IMgrConsole* console) const;

    const std::vector<std::string>& GetMessages() const { return _messages; }

protected:
    std::vector<std::string> _messages;
};

}
