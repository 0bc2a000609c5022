#include "server/engine/host/HLTextureFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

std::string HLTextureFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return (fs::path(runtime) / "prismhost-textures").string();
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error)
        temp = "/tmp";
    return (temp / ("prismhost-textures-" + std::to_string(::getuid()))).string();
}

bool IsInsideTextureFolder(const std::string& path)
{
    const fs::path given(path);
    if (path.empty() || !given.is_absolute())
        return false;
    for (const fs::path& part : given)
        if (part == "..")
            return false;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(given, error)) || error)
        return false;
    const fs::path folder = fs::path(HLTextureFolder()).lexically_normal();
    const fs::path parent = given.lexically_normal().parent_path();
    if (parent != folder)
        return false;
    // The folder's own path must not pass through a link either.
    const fs::path real = fs::canonical(parent, error);
    return !error && real == folder;
}
