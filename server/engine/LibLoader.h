#pragma once

#include "server/engine/ILibLoader.h"

#include <array>
#include <string>
#include <vector>

namespace Corvane {

class LibLoader : public ILibLoader
{
public:
    static constexpr int kLibraryCount = 7;

    // The file names the loader looks for: the runtime and the SDK table by index.
    struct FileTable
    {
        std::string runtime;
        std::array<std::string, kLibraryCount> libraries;
    };
    // libBeamkit.so and libCorvaneCore.so to libCorvaneMaterial.so.
    static const FileTable& DefaultFiles();

    LibLoader();
    // Another table, so that a stand-in runtime can be loaded under its own name.
    explicit LibLoader(FileTable files);

    int GetHardwareAcceleratorCount() override;
    bool AddSearchPath(const std::string& folder) override;
    void* Load(const std::string& name, const char* folder) override;
    bool LoadBeamkit() override;
    bool UnloadBeamkit() override { return true; }
    bool LoadLibraryByIndex(int index) override;
    bool LoadBaseLibraries() override;
    bool LoadAllLibraries() override;
    bool UnloadLibraries() override { return true; }
    void SetVerbose(bool verbose) override { _verbose = verbose; }
    void OpenDebugConsole() override;
    void PrintSearchPaths() override;
    std::string GetSearchPathList(const std::string& separator) override;

    // The file name of an SDK library by index in the default table ("libCorvaneCore.so"), or null.
    static const char* LibraryFileName(int index);
    const std::vector<std::string>& GetSearchPaths() const { return _searchPaths; }

private:
    bool _LoadLibraries(int count);

    FileTable _files;
    std::vector<std::string> _searchPaths;
    bool _verbose = false;
    int _acceleratorCount = 0;
    void* _beamkit = nullptr;
    void* _libraries[kLibraryCount] = {};
};

}
