#pragma once

// Starting, finding and stopping the render server, and the two file-system questions the host
// scripts ask. Every name and command line comes from script text, so nothing here goes through a
// shell: the command line is split into words by fixed rules and handed to the program as its
// argument vector, and processes are named by their executable's exact file name.

#include <string>
#include <vector>

namespace ProcessControl {

// Blanks (space, tab) separate words, double quotes group, a backslash before a double quote makes
// a quote; every other character, "$", "*", ";" and lone backslashes included, stands as it is.
std::vector<std::string> SplitCommandLine(const std::string& line);

// Longest command line accepted, in UTF-16 units (the terminating zero not counted).
inline constexpr size_t kMaxCommandLineUnits = 4095;

// Starts `path` with the split command line as its argument vector ({path} for a line without
// words). The child gets default signal handling, an empty signal mask, only descriptors 0-2, this
// process's environment and folder; it is reaped whenever it ends. Text that is not UTF-8 counts as
// empty. False for a line of more than kMaxCommandLineUnits or a program that cannot be started.
bool StartProcess(const std::string& path, const std::string& commandLine);

// A running process of this user, other than this one, whose executable's file name is exactly
// `name`; a child this extension started comes first. 0 when there is none.
int FindProcessIdByName(const std::string& name);
bool IsProcessRunning(const std::string& name);
// Ends the process FindProcessIdByName picks with SIGKILL; the target is pinned by a process
// handle before it is checked, so a reused process id is never hit. True when the signal went out.
bool TerminateProcess(const std::string& name);

// The installation folder from the installation-wide settings ("Velmora", "Glintview for
// Hexloft/1.2.24", "Path"), or kUnknownInstallPath when there is none.
inline constexpr const char* kUnknownInstallPath = "VELMORA GLINTVIEW INSTALL PATH UNKNOWN";
std::string InstallPath();

// True when the path names an entry (a folder too). "*" and "?" in the last part match any run of
// characters and any one character against the folder's entries.
bool IsFile(const std::string& path);

// UTF-16 units of a text; -1 when it is not valid UTF-8.
long Utf16Length(const std::string& text);

}
