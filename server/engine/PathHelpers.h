#pragma once

#include <string>

// Folder and file-name helpers shared by the server's parts. Paths use "/" only.

// The path with a "/" added unless it already ends in one. The path must not be empty.
std::string EnsureTrailingSeparator(const std::string& path);
// The absolute form: relative parts resolved against the current folder, "." and ".." removed. A
// trailing "/" stays.
std::string MakeFullPath(const std::string& path);
// The folder part of the path with its trailing "/" ("" when the path names no folder).
std::string GetFolderOfPath(const std::string& path);
// The last component; "." for an empty path and "/" for the root.
std::string GetFileName(const std::string& path);
// Paths already use "/": the path unchanged.
std::string ReplaceForwardSlashes(const std::string& path);
