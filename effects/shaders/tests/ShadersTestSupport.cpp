#include "effects/shaders/tests/ShadersTestSupport.h"

#include "core/IMgrAssets.h"

namespace Corvane::Effects::Testing {

const std::string& LibraryFolder()
{
    // Lives as long as the test program; the folder goes with it.
    static Corvane::Testing::TempDir folder;
    static const std::string path = [] {
        GetMgrAssets()->AddSearchPath(Path(folder.Path().string() + "/"), 1);
        return folder.Path().string();
    }();
    return path;
}

std::string WriteLibraryFile(const std::string& name, const std::string& text)
{
    const std::string path = LibraryFolder() + "/" + name;
    Corvane::Testing::WriteFileText(path, text);
    return path;
}

}
