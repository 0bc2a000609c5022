#include "server/engine/LibLoader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <utility>

namespace Corvane {

ILibLoader* GetLibLoader()
{
    static LibLoader loader;
    return &loader;
}

const LibLoader::FileTable& LibLoader::DefaultFiles()
{
    static const FileTable files{"libBeamkit.so",
                                 {"libCorvaneCore.so", "libCorvaneImage.so", "libCorvaneBeamkitWrapper.so",
                                  "libCorvaneEffects.so", "libCorvaneEntities.so", "libCorvaneRender.so",
                                  "libCorvaneMaterial.so"}};
    return files;
}

LibLoader::LibLoader() : _files(DefaultFiles()) {}

LibLoader::LibLoader(FileTable files) : _files(std::move(files)) {}

const char* LibLoader::LibraryFileName(int index)
{
    return index >= 0 && index < kLibraryCount ? DefaultFiles().libraries[index].c_str() : nullptr;
}

int LibLoader::GetHardwareAcceleratorCount()
{
    if (!LoadBeamkit()) {
        if (_verbose)
            std::printf("LibLoader: failed to load Beamkit libraries \n");
        return 0;
    }
    using CountFunction = int (*)();
    if (auto count = reinterpret_cast<CountFunction>(dlsym(_beamkit, "BeamkitGetHardwareAcceleratorCount")))
        _acceleratorCount = count();
    UnloadBeamkit();
    return _acceleratorCount;
}

bool LibLoader::AddSearchPath(const std::string& folder)
{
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
    std::string reason = "no folder to search";
    int code = 0;
    for (const std::string& f : folders) {
        if (_verbose && !folder)
            std::printf("LibLoader: attempting to load %s from %s\n", name.c_str(), f.c_str());
        const std::string path = f + name;
        errno = 0;
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
            if (_verbose)
                std::printf("%s loaded from %s\nLibLoader: successfully loaded %s\n", name.c_str(), f.c_str(),
                            name.c_str());
            return handle;
        }
        code = errno;
        const char* text = dlerror();
        reason = text ? text : "unknown error";
    }
    if (_verbose)
        std::printf("LibLoader: failed to load %s. Last reported error:\nError (%d): %s\n", name.c_str(), code,
                    reason.c_str());
    return nullptr;
}

bool LibLoader::LoadBeamkit()
{
    const char* folder = std::getenv("BEAMKIT_PATH");
    if (folder && _verbose)
        std::printf("BEAMKIT_PATH defined, Loading Beamkit libraries from: %s\n", folder);
    void* handle = Load(_files.runtime, folder);
    if (!handle) {
        // Standard error stands in for a message box: its title, then its text.
        if (folder)
            std::fprintf(stderr, "Bad BEAMKIT_PATH?\nUnable to load Beamkit\nBEAMKIT_PATH appears to be invalid\n%s\n",
                         folder);
        else
            std::fprintf(stderr, "System load error\nUnable to load %s\n", _files.runtime.c_str());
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
    if (index >= 2 && !LoadBeamkit())
        return false;
    _libraries[index] = Load(_files.libraries[index], nullptr);
    return _libraries[index] != nullptr;
}

bool LibLoader::_LoadLibraries(int count)
{
    if (!LoadBeamkit())
        return false;
    for (int index = 0; index < count; ++index)
        if (!Load(_files.libraries[index], nullptr))
            return false;
    return true;
}

bool LibLoader::LoadBaseLibraries()
{
    return _LoadLibraries(5);
}

bool LibLoader::LoadAllLibraries()
{
    return _LoadLibraries(kLibraryCount);
}

void LibLoader::OpenDebugConsole()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::printf("Corvane LibLoader Debug Console\n");
}

void LibLoader::PrintSearchPaths()
{
    for (const std::string& path : _searchPaths)
        std::printf("%s\n", path.c_str());
}

std::string LibLoader::GetSearchPathList(const std::string& separator)
{
    std::string list;
    for (const std::string& path : _searchPaths)
        list += path + separator;
    return list;
}

}
