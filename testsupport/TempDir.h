#pragma once

#include <filesystem>
#include <string>

namespace Corvane::Testing {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction
// by the process that made it. A death test's child is a fork that may end through exit(), which
// destroys the statics it shares with the parent: a folder kept for the whole program (a search
// folder registered once) would go from under the parent and every later test that reads it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return _path; }
    std::string File(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
    int _owner = 0; // the process that made the folder
};

// Whole contents of a file, or an empty string when it cannot be read.
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

// The source tree's root, for tests that read fixtures checked in beside them.
std::filesystem::path SourceDir();

}
