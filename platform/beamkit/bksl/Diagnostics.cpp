/*
 * Collects compile messages with their lines and link messages as plain text, then joins them into
 * one log. TakeLog sorts and empties both stores, but leaves the counters as they are.
 */
#include "bksl/Diagnostics.h"

#include <algorithm>
#include <cstdio>

namespace beamkit::bksl {

namespace {

std::string FormatLine(const char* prefix, int line, std::string_view message)
{
    char head[64];
    std::snprintf(head, sizeof head, "%sString 0 Line %d: ", prefix, line);
    std::string text = head;
    // Appended outside the fixed buffer, so a long message is not cut.
    text += message;
    text += '\n';
    return text;
}

}

void Diagnostics::Error(int line, std::string_view message)
{
    if (_stopped)
        return;
    // The first 100 errors are kept; the 101st is replaced by this notice, and later compile
    // errors and warnings are dropped.
    if (_errors == kMaxErrors) {
        _entries.push_back({line, FormatLine("ERROR: ", line, "too many errors, compilation stopped")});
        _stopped = true;
        return;
    }
    ++_errors;
    _entries.push_back({line, FormatLine("ERROR: ", line, message)});
}

void Diagnostics::Warning(int line, std::string_view message)
{
    if (_stopped || _warnings == kMaxErrors)
        return;
    ++_warnings;
    _entries.push_back({line, FormatLine("WARNING: ", line, message)});
}

void Diagnostics::LinkError(std::string_view message)
{
    ++_errors;
    _log += "ERROR: Link: ";
    _log += message;
    _log += '\n';
}

void Diagnostics::LinkWarning(std::string_view message)
{
    _log += "WARNING: Link: ";
    _log += message;
    _log += '\n';
}

std::string Diagnostics::TakeLog()
{
    // A stable sort keeps messages of the same line in the order they were reported.
    std::stable_sort(_entries.begin(), _entries.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
    std::string log;
    for (Entry& e : _entries)
        log += e.text;
    _entries.clear();
    log += _log;
    _log.clear();
    return log;
}

std::string Quote(std::string_view text)
{
    std::string out = "'";
    // Unsigned, so that bytes from 0x80 up print as two hex digits.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    out += '\'';
    return out;
}

}
