/*
 * Small string helpers for paths; only MakeFullPath consults the system, for the current folder.
 */
#include "server/engine/PathHelpers.h"

#include <filesystem>

std::string EnsureTrailingSeparator(const std::string& path)
{
    // The empty check guards back(); an empty path comes out as "/", the root.
    if (!path.empty() && path.back() == '/')
        return path;
    return path + "/";
}

std::string MakeFullPath(const std::string& path)
{
    // With an error code, absolute reports a system failure instead of throwing, and the path is
    // then normalised as given.
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error)
        full = std::filesystem::path(path);
    return full.lexically_normal().string();
}

std::string GetFolderOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

std::string GetFileName(const std::string& path)
{
    if (path.empty())
        return ".";
    if (path == "/" || path == "\\")
        return "/";
    // A trailing separator gives an empty name: "a/b/" yields "".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReplaceForwardSlashes(const std::string& path)
{
    return path;
}
