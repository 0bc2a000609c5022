#pragma once

#include "server/engine/ILibLoader.h"

#include <string>
#include <vector>

namespace Corvane {

class LibLoader : public ILibLoader
{
public:
    static constexpr int kLibraryCount = 7;

    bool AddSearchPath(const std::string& folder) override;
    bool LoadLibraryByIndex(int index) override;
    bool LoadAllLibraries() override;
    void SetVerbose(bool verbose) override { _verbose = verbose; }
    void OpenDebugConsole() override;

    // The file name of an SDK library by index ("libCorvaneCore.so"), or null.
    static const char* LibraryFileName(int index);
    // Loads the named library from the folder, or from the search folders in order when folder is
    // null; the handle or null. A library already in the process is answered without loading.
    void* Load(const std::string& name, const char* folder);
    // The runtime from the folder of BEAMKIT_PATH when set (no other folder then), else from the
    // search folders; the reason goes to standard error on failure.
    bool LoadBeamkit();
    const std::vector<std::string>& GetSearchPaths() const { return _searchPaths; }

private:
    std::vector<std::string> _searchPaths;
    bool _verbose = false;
    void* _beamkit = nullptr;
    void* _libraries[kLibraryCount] = {};
};

}
