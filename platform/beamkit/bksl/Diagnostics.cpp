#include "bksl/Diagnostics.h"

#include <cstdio>

namespace beamkit::bksl {

namespace {

void AppendLine(std::string& log, const char* prefix, int line, std::string_view message)
{
    char head[64];
    std::snprintf(head, sizeof head, "%sString 0 Line %d: ", prefix, line);
    log += head;
    log += message;
    log += '\n';
}

}

void Diagnostics::Error(int line, std::string_view message)
{
    if (_stopped)
        return;
    if (_errors == kMaxErrors) {
        AppendLine(_log, "ERROR: ", line, "too many errors, compilation stopped");
        _stopped = true;
        return;
    }
    ++_errors;
    AppendLine(_log, "ERROR: ", line, message);
}

void Diagnostics::Warning(int line, std::string_view message)
{
    if (_stopped)
        return;
    AppendLine(_log, "WARNING: ", line, message);
}

void Diagnostics::LinkError(std::string_view message)
{
    ++_errors;
    _log += "ERROR: Link: ";
    _log += message;
    _log += '\n';
}

std::string Quote(std::string_view text)
{
    std::string out = "'";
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
