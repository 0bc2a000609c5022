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

std::string UserConfigFolder();
// The file of the user scope, or of the first system folder that holds one (empty when none does).
std::string SettingsFilePath(SettingsScope scope, const std::string& organisation, const std::string& application);

// The value of `name` in [General], unquoted; nothing when the file or the key is missing.
std::optional<std::string> ReadSettingsValue(SettingsScope scope, const std::string& organisation,
                                             const std::string& application, const std::string& name);
// Writes the value into the user's file, keeping every other line; the file and its folder are
// made when missing. The file is replaced whole, so a reader never sees half of it. False when the
// name is empty or holds "=" or a line break, or the file cannot be written.
bool WriteSettingsValue(const std::string& organisation, const std::string& application, const std::string& name,
                        const std::string& value);

namespace UserSettingsDetail {
// The INI value text as Qt reads it: quoted with backslash escapes when it holds characters that
// Qt would otherwise split or strip.
std::string QuoteValue(const std::string& value);
std::string UnquoteValue(const std::string& text);
}

}
