#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {

// A parsed file path. Both separators are accepted; every text it produces uses "/". Drive
// letters and network roots are recognised as plain text on every platform because stored paths
// carry them.
class Path
{
public:
    Path();
    Path(const std::string& path);
    Path(const char* path);

    void Set(const std::string& path);
    void SetRoot(const std::string& root);
    void SetDirectories(const std::string& directories);
    void SetFilename(const std::string& filename);
    void SetStem(const std::string& stem);
    void SetExtension(const std::string& extension);
    void Clear();
    // Joins a relative path onto this directory path; refuses when this path names a file or the
    // other path has a root.
    bool Concatenate(const Path& other);

    const std::string& AsString() const { return _fullPath; }
    const char* AsChar() const { return _fullPath.c_str(); }
    const std::string& Root() const { return _root; }
    const std::string& Directories() const { return _directoryText; }
    const std::string& Filename() const { return _filename; }
    const std::string& Stem() const { return _stem; }
    const std::string& Extension() const { return _extension; }
    const std::string& ParentPath() const { return _parentPath; }
    const std::vector<std::string>& Components() const { return _components; }

    bool IsRelative() const { return _root.empty(); }
    bool IsDirectory() const { return _filename.empty(); }
    bool IsValid() const { return _valid; }
    uint32_t Hash() const;

protected:
    void _Parse(const std::string& path);
    void _SplitFilename(const std::string& filename);
    void _Refresh();

    std::string _root;
    std::vector<std::string> _components;
    std::string _stem;
    std::string _extension;
    std::string _fullPath;
    std::string _parentPath;
    std::string _directoryText;
    std::string _filename;
    bool _valid = false;
    // Set when a parse stopped at text it could not accept; the path then stays invalid until
    // it is parsed again or cleared, so that cut-short text is never taken for the real path.
    bool _truncated = false;
};

}
