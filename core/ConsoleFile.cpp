#include "core/ConsoleFile.h"

#include "core/IMgrFiles.h"
#include "core/MgrConsole.h"

#include <ctime>

namespace Corvane {

namespace {

const char* const kColourTags[] = {
    nullptr,
    "<font color=#FF0000>",
    "<font color=#FF00FF>",
    "<font color=#005000>",
    "<font color=#303030>",
    "<font color=#808080>",
};

const char* const kMarkers[] = {nullptr, "[E] ", "[W] ", "[I] ", "[V] ", "[D] "};

std::string FormatNow(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    const std::size_t length = std::strftime(text, sizeof(text), format, &local);
    return std::string(text, length);
}

std::string TimeOfDay()
{
    return FormatNow("%H:%M:%S");
}

std::string LongDate()
{
    return FormatNow("%A, %B %-d, %Y");
}

} // namespace

std::string EscapeHtml(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

Console_File::Console_File(MgrConsole* manager)
    : _manager(manager), _interface(new FileInterface(this))
{
}

Console_File::~Console_File()
{
    delete _interface;
    if (_file) {
        if (IMgrFiles* files = GetMgrFiles())
            files->CloseFile(_file);
    }
}

InterfaceBase* Console_File::GetInterface(int kind)
{
    return kind == 1 ? _interface : nullptr;
}

std::string Console_File::GetPath() const
{
    if (_directory.empty())
        return _filename;
    return _directory + "/" + _filename;
}

bool Console_File::OpenLog()
{
    IMgrFiles* files = GetMgrFiles();
    if (!files)
        return false;
    try {
        _file = files->OpenFile(GetPath(), IMgrFiles::ModeReadWrite);
    } catch (const std::exception&) {
        // A folder or name that is not UTF-8 makes the log unusable, not the program.
        _file = nullptr;
    }
    if (!_file)
        return false;

    // The format is fixed for the life of the file: one log never mixes text and HTML lines.
    _writingHtml = _html == 1;
    std::string header;
    if (_writingHtml) {
        header += "<html><head><title>";
        header += EscapeHtml(_title);
        header += "</title></head><body><h2>";
    }
    header += "Session started: " + LongDate() + " | " + TimeOfDay();
    header += _writingHtml ? "</h2>\r\n" : "\r\n\r\n";
    const bool written = _file->Write(header.data(), header.size()) == header.size();
    return _file->Flush() == 0 && written;
}

void Console_File::Write(MessageType type, VerbosityLevel level, const char* text)
{
    if (static_cast<int>(level) > _manager->GetVerbosity())
        return;
    if (_file) {
        // Once the file manager is gone at shutdown, the log file went with it.
        if (!GetMgrFiles())
            return;
    } else if (!OpenLog()) {
        return;
    }

    const bool html = _writingHtml;
    std::string line = "[" + TimeOfDay() + "]  ";
    // Only the five named levels have a colour and a marker of their own.
    const bool named = level >= Error && level <= Debug;
    const char* colour = html && named ? kColourTags[level] : nullptr;
    if (html) {
        if (colour)
            line += colour;
    } else {
        line += named ? kMarkers[level] : "[U]";
    }
    for (int i = 0; i < _depth; ++i)
        line += html ? "&emsp;" : "\t";

    if (type == BlockBegin)
        ++_depth;
    else if (type == BlockEnd)
        --_depth;

    const std::string body = text ? text : "";
    if (html) {
        line += EscapeHtml(body);
        if (colour)
            line += "</font>";
        line += "<br>";
    } else {
        line += body;
        line += "\r\n";
    }
    _file->Write(line.data(), line.size());
    _file->Flush();
}

} // namespace Corvane
