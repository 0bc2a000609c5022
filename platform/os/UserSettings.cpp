/*
 * Reads and writes single key=value entries in the [General] section of settings files under the
 * XDG config folders. Reading a value and writing one both begin by loading the whole file through
 * ReadLines, which ends in ReadBoundedFile, so a file that cannot be opened, is too large or is
 * not regular is neither used nor replaced. A missing file counts as empty text, which lets a
 * first write create it. A write edits the lines in memory, saves them to a temporary file beside
 * the target and renames that over it.
 */
#include "platform/os/UserSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvane::Os {

namespace fs = std::filesystem;

namespace {

// Compared with the whole trimmed line and case-sensitively, so "[general]" opens some other
// section.
const char kSection[] = "[General]";

std::string Trim(const std::string& text)
{
    // The carriage return is in the set because getline leaves it at the end of each line of a
    // CRLF file.
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The file's lines; nothing when the file is there but may not be read.
std::optional<std::vector<std::string>> ReadLines(const std::string& path)
{
    const std::optional<std::string> text = ReadSettingsFileText(path);
    // Nothing is returned only for a refused file; a missing one gives an empty list, which
    // WriteSettingsValue takes as leave to create it.
    if (!text)
        return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Opens without following the caller into a wait: a pipe with no writer would block a plain open.
int OpenForCheck(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

SettingsFileState StateOf(int handle, struct stat& info, unsigned long long maxBytes = kMaxSettingsFileBytes)
{
    // Asks about the open handle, not the path, so the answer holds for the very file that is read
    // next, even if the name is moved meanwhile.
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode))
        return SettingsFileState::NotRegular;
    if (static_cast<unsigned long long>(info.st_size) > maxBytes)
        return SettingsFileState::TooLarge;
    return SettingsFileState::Readable;
}

void ReportRefused(const std::string& path, SettingsFileState state)
{
    std::fprintf(stderr, "Settings: %s is %s; its values are not read and it is not rewritten.\n", path.c_str(),
                 state == SettingsFileState::TooLarge ? "larger than the limit of 1 MiB for a settings file"
                                                      : "not a regular file");
}

// Whatever begins with '[' ends the section before it, which is why WriteSettingsValue refuses
// names containing that character.
bool IsSection(const std::string& line)
{
    const std::string trimmed = Trim(line);
    return !trimmed.empty() && trimmed.front() == '[';
}

// The key of a "key=value" line of the [General] section, or empty.
std::string KeyOf(const std::string& line, std::string* value = nullptr)
{
    // Splits at the first '=', so "a = b=c" gives the key "a" and the value "b=c". The section is
    // not checked here: callers keep track of it while walking the lines.
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return {};
    if (value)
        *value = Trim(line.substr(equals + 1));
    return Trim(line.substr(0, equals));
}

}

namespace UserSettingsDetail {

std::string QuoteValue(const std::string& value)
{
    // Spaces at either end need quotes because KeyOf trims the value when it is read back.
    bool plain = !value.empty() && value.front() != ' ' && value.back() != ' ';
    for (char c : value)
        if (c == '"' || c == '\\' || c == ',' || c == ';' || c == '=' || c == '#' || c == '\n' || c == '\r' || c == '@')
            plain = false;
    if (value.empty())
        return {};
    if (plain)
        return value;
    std::string out = "\"";
    // Line breaks become escapes because an entry must stay on one line for ReadLines;
    // UnquoteValue turns them back.
    for (char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string UnquoteValue(const std::string& text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return text;
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        // The bound leaves out the closing quote, so a backslash just before it is kept as it is.
        // After a backslash, characters other than n and r stand for themselves, which undoes the
        // escaped quote and backslash.
        if (c == '\\' && i + 2 < text.size()) {
            c = text[++i];
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        }
        out += c;
    }
    return out;
}

}

SettingsFileState CheckSettingsFile(const std::string& path)
{
    const int handle = OpenForCheck(path);
    if (handle < 0) {
        struct stat info{};
        // Something unreadable that is there (no permission, say) is not a missing file.
        if (errno == ENOENT || errno == ENOTDIR || ::lstat(path.c_str(), &info) != 0)
            return SettingsFileState::Missing;
        // lstat describes a link itself, so a loop of links, which open refuses, comes out as
        // NotRegular.
        return S_ISREG(info.st_mode) ? SettingsFileState::Readable : SettingsFileState::NotRegular;
    }
    struct stat info{};
    const SettingsFileState state = StateOf(handle, info);
    ::close(handle);
    return state;
}

BoundedFileText ReadBoundedFile(const std::string& path, unsigned long long maxBytes)
{
    BoundedFileText read;
    const int handle = OpenForCheck(path);
    if (handle < 0) {
        // An absent file or folder is no error here; other failures are recorded so that the
        // caller can tell them from it.
        if (errno != ENOENT && errno != ENOTDIR)
            read.openError = errno;
        return read;
    }
    struct stat info{};
    read.state = StateOf(handle, info, maxBytes);
    std::string& text = read.text;
    if (read.state == SettingsFileState::Readable) {
        // The file may grow after the check: read at most one byte past the limit to notice.
        text.resize(size_t(info.st_size) + 1);
        size_t got = 0;
        for (;;) {
            // A full buffer means the file has grown since the check. With a limit of 100 and a
            // checked size of 60, the buffer goes from 61 bytes to 101; if that fills too, the
            // loop stops and the file counts as TooLarge.
            if (got == text.size()) {
                if (text.size() > maxBytes)
                    break;
                text.resize(std::min<size_t>(text.size() * 2, maxBytes + 1));
            }
            const ssize_t count = ::read(handle, text.data() + got, text.size() - got);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            got += size_t(count);
        }
        text.resize(got);
        if (got > maxBytes)
            read.state = SettingsFileState::TooLarge;
    }
    ::close(handle);
    if (read.state != SettingsFileState::Readable)
        text.clear();
    return read;
}

std::optional<std::string> ReadSettingsFileText(const std::string& path)
{
    BoundedFileText read = ReadBoundedFile(path, kMaxSettingsFileBytes);
    // Must come before the test for Missing: ReadBoundedFile returns the same initial state for a
    // missing file and for one that failed to open, and only openError separates them.
    if (read.openError) {
        std::fprintf(stderr, "Settings: %s cannot be opened (%s); its values are not read.\n", path.c_str(),
                     std::strerror(read.openError));
        return std::nullopt;
    }
    if (read.state == SettingsFileState::Missing)
        return std::string();
    if (read.state != SettingsFileState::Readable) {
        ReportRefused(path, read.state);
        return std::nullopt;
    }
    // A member of a local is not moved by itself on return; without the move the text would be
    // copied.
    return std::move(read.text);
}

std::string UserConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored, as the XDG rules ask, and HOME is used instead.
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config";
}

std::string SettingsFilePath(SettingsScope scope, const std::string& organisation, const std::string& application)
{
    const std::string relative = "/" + organisation + "/" + application + ".conf";
    // The user's path is returned whether or not the file exists, since a write needs it to create
    // one.
    if (scope == SettingsScope::User)
        return UserConfigFolder() + relative;
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::stringstream list(dirs && *dirs ? dirs : "/etc/xdg");
    // The first folder that holds the file wins: "/a::b:/c" tries /a, skips the empty and the
    // relative entry, then tries /c. An empty result means none has it.
    for (std::string folder; std::getline(list, folder, ':');) {
        if (folder.empty() || folder.front() != '/')
            continue;
        std::error_code error;
        if (fs::is_regular_file(folder + relative, error))
            return folder + relative;
    }
    return {};
}

std::optional<std::string> ReadSettingsValue(SettingsScope scope, const std::string& organisation,
                                             const std::string& application, const std::string& name)
{
    const std::string path = SettingsFilePath(scope, organisation, application);
    if (path.empty() || name.empty())
        return std::nullopt;
    const std::optional<std::vector<std::string>> lines = ReadLines(path);
    if (!lines)
        return std::nullopt;
    bool inGeneral = false;
    for (const std::string& line : *lines) {
        if (IsSection(line)) {
            inGeneral = Trim(line) == kSection;
            continue;
        }
        std::string value;
        // The first match wins, the same line that WriteSettingsValue replaces when a key occurs
        // twice.
        if (inGeneral && KeyOf(line, &value) == name)
            return UserSettingsDetail::UnquoteValue(value);
    }
    return std::nullopt;
}

bool WriteSettingsValue(const std::string& organisation, const std::string& application, const std::string& name,
                        const std::string& value)
{
    // An '=' would make KeyOf cut the name short, and a line break would split the entry in two.
    if (name.empty() || name.find_first_of("=\r\n[") != std::string::npos)
        return false;
    const std::string path = SettingsFilePath(SettingsScope::User, organisation, application);
    const std::string entry = name + "=" + UserSettingsDetail::QuoteValue(value);

    const std::optional<std::vector<std::string>> existing = ReadLines(path);
    // Going on without the old lines would replace the user's file with this one entry.
    if (!existing)
        return false;
    std::vector<std::string> lines = *existing;
    bool inGeneral = false;
    bool written = false;
    // Index just past the last non-blank line of [General], or npos without such a section. For
    // "[General]", "a=1", "", "[Other]" it ends at 2, so a new entry goes right below "a=1" and
    // the blank line still separates the sections.
    size_t generalEnd = std::string::npos;
    for (size_t i = 0; i < lines.size() && !written; ++i) {
        if (IsSection(lines[i])) {
            inGeneral = Trim(lines[i]) == kSection;
            if (inGeneral)
                generalEnd = i + 1;
            continue;
        }
        if (inGeneral) {
            if (KeyOf(lines[i]) == name) {
                lines[i] = entry;
                written = true;
            } else if (!Trim(lines[i]).empty()) {
                generalEnd = i + 1;
            }
        }
    }
    if (!written) {
        if (generalEnd == std::string::npos) {
            lines.insert(lines.begin(), {kSection, entry, ""});
        } else {
            lines.insert(lines.begin() + std::ptrdiff_t(generalEnd), entry);
        }
    }

    std::error_code error;
    // A failure shows up at the next step, as mkostemp cannot create a file in a folder that is
    // not there.
    fs::create_directories(fs::path(path).parent_path(), error);
    // The copy gets a fresh name of its own, made by this call (never a file or link that stands
    // at a name known beforehand), and the rights of the file it replaces: a user who closed the
    // file to others keeps it closed. A new file keeps the copy's own: the user's alone.
    std::string temporary = path + ".XXXXXX";
    // Fills in the X's in place, so `temporary` holds the real name for the rename or unlink
    // below. Being in the target's folder keeps the rename within one file system.
    const int handle = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat old{};
    // With no old file there are no rights to copy. Otherwise they are set before any text is
    // written, and failing to set them abandons the save.
    bool saved = ::stat(path.c_str(), &old) != 0 || ::fchmod(handle, old.st_mode & 0777) == 0;
    std::string text;
    for (const std::string& line : lines)
        text += line + '\n';
    for (size_t done = 0; saved && done < text.size();) {
        // A write may take only part of the text, so the loop goes on from `done` until everything
        // is out or a write fails.
        const ssize_t count = ::write(handle, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        saved = count > 0;
        done += saved ? size_t(count) : 0;
    }
    // On disk before the name points at it, or a crash could leave the user an empty file.
    saved = saved && ::fsync(handle) == 0;
    // close stands first so that it runs even after a failed step, and its own failure also counts
    // as a failed save.
    saved = ::close(handle) == 0 && saved;
    // Until this rename the old file is untouched, so each earlier failure leaves the settings as
    // they were.
    if (saved)
        fs::rename(temporary, path, error);
    if (!saved || error) {
        // A half-written copy must not stay behind next to the settings.
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}
