/*
 * Makes and removes the tests' scratch folders and reads and writes whole files as raw bytes. The
 * constructor records the process that made the folder, and the destructor checks it before
 * deleting.
 */
#include "testsupport/TempDir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Corvane::Testing {

TempDir::TempDir()
{
    // mkdtemp writes the final name over the six X's in place, so the path is taken only
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    _path = pattern;
    _owner = static_cast<int>(getpid());
}

TempDir::~TempDir()
{
    if (static_cast<int>(getpid()) != _owner)
        return;
    // With an error code the removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::filesystem::path SourceDir()
{
    return CORVANE_SOURCE_DIR;
}

}
