#include "server/engine/host/HLTextureFolder.h"

#include "server/engine/rpc/TextureFolder.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// The same folder the RPC plug-in creates and resolves wire paths in: one rule for both sides.
std::string HLTextureFolder()
{
    return TextureFolder::DefaultPath();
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
