#pragma once

#include <optional>
#include <string>

namespace Corvane::Os {

// Values an organisation's programs keep outside any one process, in the INI files that Qt's
// native settings format uses on this system: "<folder>/<organisation>/<application>.conf", keys
// in the [General] section. A program with Qt and one without read and write the same values.
//
// User scope: the folder is $XDG_CONFIG_HOME, or ~/.config. System scope (installation-wide
// values, read only): the first of $XDG_CONFIG_DIRS (default /etc/xdg) that holds the file.
enum class SettingsScope
{
    User,
    System,
};

// A settings file larger than this is not read: these files hold a few dozen short values, and a
// path that leads to something endless (a link to /dev/zero, a huge file) must not take the memory.
inline constexpr unsigned long long kMaxSettingsFileBytes = 1ull << 20;

enum class SettingsFileState
{
    Missing,    // nothing there: the file simply has no values yet
    Readable,   // a regular file within the size limit
    NotRegular, // a pipe, a device, a folder, a socket: never opened for reading (a pipe would block)
    TooLarge,
};

// What is at `path`, without reading it and without blocking (a pipe is opened non-blocking, and
// the opened descriptor is what is judged, so a swap after the check changes nothing).
SettingsFileState CheckSettingsFile(const std::string& path);
// The whole text of the regular file at `path` when it holds at most `maxBytes`, read through one
// descriptor opened without blocking (a pipe holds no caller, and the descriptor read is the one
// judged, so a swap after the look changes nothing). `state` says why there is no text otherwise;
// `openError` is the errno of an open that failed for another reason than a missing file.
struct BoundedFileText
{
    SettingsFileState state = SettingsFileState::Missing;
    std::string text;
    int openError = 0;
};
BoundedFileText ReadBoundedFile(const std::string& path, unsigned long long maxBytes);
// The whole text of the settings file at `path`: empty when it is missing; nothing, with a line on
// the standard error, when it is not a regular file or over kMaxSettingsFileBytes.
std::optional<std::string> ReadSettingsFileText(const std::string& path);

std::string UserConfigFolder();
// The file of the user scope, or of the first system folder that holds one (empty when none does).
std::string SettingsFilePath(SettingsScope scope, const std::string& organisation, const std::string& application);

// The value of `name` in [General], unquoted; nothing when the file or the key is missing.
std::optional<std::string> ReadSettingsValue(SettingsScope scope, const std::string& organisation,
                                             const std::string& application, const std::string& name);
// Writes the value into the user's file, keeping every other line; the file and its folder are
// made when missing. The file is replaced whole, so a reader never sees half of it. False when the
// name is empty or holds "=" or a line break, the file cannot be written, or what is there cannot
// be read (not a regular file, or too large): it is left as it is rather than replaced.
bool WriteSettingsValue(const std::string& organisation, const std::string& application, const std::string& name,
                        const std::string& value);

namespace UserSettingsDetail {
// The INI value text as Qt reads it: quoted with backslash escapes when it holds characters that
// Qt would otherwise split or strip.
std::string QuoteValue(const std::string& value);
std::string UnquoteValue(const std::string& text);
}

}
