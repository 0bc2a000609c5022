#include "core/ConsoleFile.h"

#include "core/IMgrFiles.h"
#include "core/MgrConsole.h"
#include "core/Utf8Util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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
    if (_lock >= 0)
        ::close(_lock);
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

Console_File::LockResult Console_File::LockLog(const std::string& path)
{
    if (_lock >= 0)
        return LockResult::Held;
    // A descriptor of its own, opened without truncating: the lock must be ours before the file
    // manager empties the file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return LockResult::Unlocked;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        _lock = fd;
        return LockResult::Held;
    }
    const int error = errno;
    ::close(fd);
    // A file system without locks keeps the log as it always was; only a holder stops us.
    return error == EWOULDBLOCK ? LockResult::HeldElsewhere : LockResult::Unlocked;
}

bool Console_File::OpenLog()
{
    IMgrFiles* files = GetMgrFiles();
    if (!files)
        return false;
    std::string path;
    try {
        path = GetPath();
        // Checked before the lock creates anything under a name the file manager refuses.
        utf8util::Utf8ToUtf16(path);
        // Two programs that log to one file (a second server started for a played-back session
        // beside the one serving the host, both under the user's log name) would each empty it at
        // start: the running one's log would be lost, and its later lines written behind a hole.
        // The file belongs to whoever holds its lock; a later program leaves it alone.
        if (LockLog(path) == LockResult::HeldElsewhere) {
            _heldElsewhere = true;
            _manager->Message(Line, Warning,
                              "Log file %s is in use by another program; it is kept as it is, and the "
                              "messages of this program are not written to it\n",
                              path.c_str());
            return false;
        }
        _file = files->OpenFile(path, IMgrFiles::ModeReadWrite);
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
    // Not tried again: once the other program ends, taking the file over would empty the log the
    // user most likely wants to read.
    if (_heldElsewhere)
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
