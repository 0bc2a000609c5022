/*
 * Maps shared libraries with dlopen by joining their file names to a list of folders, all through
 * one static loader. Each load ends in Load, which asks the process for a held copy before it
 * walks the folders in the order they were added. A folder counts only for loads that come after
 * it was added. No lock guards the list or the handles.
 */
#include "server/engine/LibLoader.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace Corvane {

namespace {

// The position is the index callers pass and also the order LoadAllLibraries follows; entries from
// index 2 on get the runtime loaded first.
const char* const kLibraries[LibLoader::kLibraryCount] = {
    "libCorvaneCore.so",     "libCorvaneImage.so",  "libCorvaneBeamkitWrapper.so", "libCorvaneEffects.so",
    "libCorvaneEntities.so", "libCorvaneRender.so", "libCorvaneMaterial.so"};
const char kBeamkit[] = "libBeamkit.so";

}

ILibLoader* GetLibLoader()
{
    static LibLoader loader;
    return &loader;
}

const char* LibLoader::LibraryFileName(int index)
{
    return index >= 0 && index < kLibraryCount ? kLibraries[index] : nullptr;
}

bool LibLoader::AddSearchPath(const std::string& folder)
{
    // Load joins folder and name without a separator, so "/opt/sdk" is kept as "/opt/sdk/".
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    _searchPaths.push_back(path);
    if (_verbose)
        std::printf("LibLoader: search path added \"%s\"\n", path.c_str());
    return true;
}

void* LibLoader::Load(const std::string& name, const char* folder)
{
    // Held already (linked in through the program's run path, or loaded before): the same
    // mapping, never a second copy under another path.
    if (void* held = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD)) {
        if (_verbose)
            std::printf("LibLoader: %s is already loaded\n", name.c_str());
        return held;
    }
    std::vector<std::string> folders;
    if (folder) {
        std::string f = folder;
        if (f.empty() || f.back() != '/')
            f += '/';
        folders.push_back(f);
    } else {
        folders = _searchPaths;
    }
    for (const std::string& f : folders) {
        if (_verbose)
            std::printf("LibLoader: attempting to load %s from %s\n", name.c_str(), f.c_str());
        const std::string path = f + name;
        // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and
        // RTLD_GLOBAL offers the symbols to libraries loaded afterwards. A failure only moves on
        // to the next folder.
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
            if (_verbose)
                std::printf("%s loaded from %s\nLibLoader: successfully loaded %s\n", name.c_str(), f.c_str(),
                            name.c_str());
            return handle;
        }
        if (_verbose) {
            const char* reason = dlerror();
            std::printf("LibLoader: failed to load %s. Last reported error:\n%s\n", name.c_str(),
                        reason ? reason : "unknown");
        }
    }
    return nullptr;
}

bool LibLoader::LoadBeamkit()
{
    const char* folder = std::getenv("BEAMKIT_PATH");
    if (folder && _verbose)
        std::printf("BEAMKIT_PATH defined, Loading Beamkit libraries from: %s\n", folder);
    void* handle = Load(kBeamkit, folder);
    if (!handle) {
        // In place of a message box.
        if (folder)
            std::fprintf(stderr, "Bad BEAMKIT_PATH?\nUnable to load Beamkit\nBEAMKIT_PATH appears to be invalid\n%s\n",
                         folder);
        else
            std::fprintf(stderr, "System load error\nUnable to load %s\n", kBeamkit);
        return false;
    }
    _beamkit = handle;
    return true;
}

bool LibLoader::LoadLibraryByIndex(int index)
{
    if (index < 0 || index >= kLibraryCount)
        return false;
    if (_libraries[index])
        return true;
    // When the runtime fails the slot stays null, so a later call with this index tries again.
    if (index >= 2 && !LoadBeamkit())
        return false;
    _libraries[index] = Load(kLibraries[index], nullptr);
    return _libraries[index] != nullptr;
}

bool LibLoader::LoadAllLibraries()
{
    if (!LoadBeamkit())
        return false;
    // These handles are not put in _libraries, so a later LoadLibraryByIndex goes through Load
    // again and gets the held mapping.
    for (int index = 0; index < kLibraryCount; ++index)
        if (!Load(kLibraries[index], nullptr))
            return false;
    return true;
}

void LibLoader::OpenDebugConsole()
{
    // C allows setvbuf only before other operations on a stream, so this belongs ahead of any
    // printing.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::printf("Corvane LibLoader Debug Console\n");
}

}
