/*
 * Splits a path text into root, directories, stem and extension, and builds the normalised texts
 * from them. The parts are the source; _Refresh derives the full path, parent path, directory
 * text, filename and validity, so whatever changes a part must call it afterwards. _components
 * keeps the directories as parsed, "." and ".." included, while the texts have them resolved.
 */
#include "core/Path.h"

#include <cctype>

namespace Corvane {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasForbidden(const std::string& s)
{
    return s.find_first_of("<>:\"/\\|?*") != std::string::npos;
}

}

Path::Path() = default;

Path::Path(const std::string& path) { Set(path); }

// Null is taken as an empty path, as std::string must not be built from a null pointer.
Path::Path(const char* path) { Set(path ? std::string(path) : std::string()); }

void Path::Set(const std::string& path)
{
    _Parse(path);
    _Refresh();
}

void Path::SetRoot(const std::string& root)
{
    _root = root;
    _Refresh();
}

// The last piece counts as a directory even without a separator behind it, unlike in _Parse, where
// it would be the filename: "a//b" gives "a" and "b".
void Path::SetDirectories(const std::string& directories)
{
    _components.clear();
    std::string piece;
    for (char c : directories) {
        if (IsSeparator(c)) {
            if (!piece.empty()) {
                _components.push_back(piece);
            }
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) {
        _components.push_back(piece);
    }
    _Refresh();
}

void Path::SetFilename(const std::string& filename)
{
    _SplitFilename(filename);
    _Refresh();
}

void Path::SetStem(const std::string& stem)
{
    _stem = stem;
    _Refresh();
}

void Path::SetExtension(const std::string& extension)
{
    _extension = extension;
    _Refresh();
}

// Empties the derived texts by hand, because _Refresh would mark an empty path as valid.
void Path::Clear()
{
    _root.clear();
    _components.clear();
    _stem.clear();
    _extension.clear();
    _fullPath.clear();
    _parentPath.clear();
    _directoryText.clear();
    _filename.clear();
    _valid = false;
    _truncated = false;
}

bool Path::Concatenate(const Path& other)
{
    if (!_filename.empty() || !other._root.empty()) {
        return false;
    }
    // Components are joined as parsed and resolved afterwards, so "a/b/" with "../c.txt" becomes
    // "a/c.txt".
    _components.insert(_components.end(), other._components.begin(), other._components.end());
    _stem = other._stem;
    _extension = other._extension;
    _truncated = _truncated || other._truncated;
    _Refresh();
    return true;
}

// Multiplies by 53 per character, wrapping at 32 bits: "ab" gives 97 * 53 + 98 = 5239. The cast to
// signed char makes bytes above 127 count the same whether plain char is signed or not.
uint32_t Path::Hash() const
{
    uint32_t h = 0;
    for (char c : _fullPath) {
        h = h * 53u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h;
}

void Path::_SplitFilename(const std::string& filename)
{
    // Only the last dot splits: "a.tar.gz" gives stem "a.tar" and extension "gz".
    const size_t dot = filename.rfind('.');
    if (dot == std::string::npos) {
        _stem = filename;
        _extension.clear();
    } else {
        _stem = filename.substr(0, dot);
        _extension = filename.substr(dot + 1);
    }
}

// Accepts three roots: "C:\" becomes "C:/", "\\server\" becomes "//server/", and a single leading
// separator becomes "/". A server name needs a separator behind it. On forbidden text the parse
// stops and keeps the parts found so far; _truncated carries the failure on, since _Refresh
// computes _valid anew.
void Path::_Parse(const std::string& s)
{
    _root.clear();
    _components.clear();
    _stem.clear();
    _extension.clear();
    _valid = true;
    _truncated = false;
    if (s.empty()) {
        return;
    }

    size_t pos = 0;
    if (s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && IsSeparator(s[2])) {
        _root.assign(1, s[0]);
        _root.append(":/");
        pos = 3;
    } else if (s.size() >= 3 && IsSeparator(s[0]) && IsSeparator(s[1]) && !IsSeparator(s[2])) {
        size_t end = 2;
        while (end < s.size() && !IsSeparator(s[end])) {
            ++end;
        }
        const std::string server = s.substr(2, end - 2);
        if (end == s.size() || HasForbidden(server)) {
            _valid = false;
            _truncated = true;
            return;
        }
        _root.assign("//");
        _root.append(server);
        _root.push_back('/');
        pos = end + 1;
    } else if (IsSeparator(s[0])) {
        _root = "/";
        pos = 1;
    }

    while (true) {
        size_t next = pos;
        while (next < s.size() && !IsSeparator(s[next])) {
            ++next;
        }
        if (next == s.size()) {
            break;
        }
        const std::string component = s.substr(pos, next - pos);
        if (HasForbidden(component)) {
            _valid = false;
            _truncated = true;
            return;
        }
        _components.push_back(component);
        pos = next + 1;
    }

    const std::string filename = s.substr(pos);
    if (filename.empty()) {
        return;
    }
    if (HasForbidden(filename)) {
        _valid = false;
        _truncated = true;
        return;
    }
    _SplitFilename(filename);
}

void Path::_Refresh()
{
    std::vector<std::string> normal;
    for (const std::string& c : _components) {
        if (c.empty() || c == ".") {
            continue;
        }
        // A ".." removes the directory before it, so "a/b/../c" gives "a/c". With nothing left to
        // remove it is kept, and a kept ".." is not removed by the next one.
        if (c == ".." && !normal.empty() && normal.back() != "..") {
            normal.pop_back();
            continue;
        }
        normal.push_back(c);
    }

    _directoryText.clear();
    for (size_t i = 0; i < normal.size(); ++i) {
        if (i > 0) {
            _directoryText += '/';
        }
        _directoryText += normal[i];
    }

    _filename = _stem;
    if (!_extension.empty()) {
        _filename += '.';
        _filename += _extension;
    }

    _parentPath = _root + _directoryText;

    if (_parentPath.empty()) {
        _fullPath = _filename;
    } else if (_filename.empty()) {
        _fullPath = _parentPath;
    } else {
        _fullPath = _parentPath;
        // A root alone already ends in "/", so "/" and "b.txt" give "/b.txt", while "/a" needs the
        // separator added.
        if (_fullPath.back() != '/') {
            _fullPath += '/';
        }
        _fullPath += _filename;
    }

    _valid = !_truncated && !(!_components.empty() && _components.front() == "..");
}

}
