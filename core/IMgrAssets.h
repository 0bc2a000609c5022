#pragma once

#include "core/IAsset.h"
#include "core/IAssetData.h"
#include "core/Path.h"

#include <string>

namespace Corvane {

// The process-wide registry of resource files: relative paths are looked up along the search
// folders registered for their type, and a loaded file is shared and counted. Failures come back
// through the status out-parameter and null or false results. Not locked: resources are loaded
// during start-up and on the main thread.
class IMgrAssets
{
public:
    virtual ~IMgrAssets() {}
    // Stores the first existing candidate in resolved (when given).
    virtual bool FindFile(const Path& path, int type, Path* resolved) = 0;
    virtual IAsset* AcquireAsset(const Path& path, int type, IAssetDataTranslator* translator,
                                 IAsset::Status* status) = 0;
    virtual IAsset* AcquireAsset(const Path& path, int type, IAsset::Status* status) = 0;
    virtual bool ReleaseAsset(IAsset* asset) = 0;
    virtual bool ReleaseAsset(const Path& path) = 0;
    virtual bool AddSearchPath(const Path& folder, int type) = 0;
    // A list separated by ';'; folders are added behind those already registered.
    virtual bool SetSearchPaths(const std::string& list, int type) = 0;
};

IMgrAssets* GetMgrAssets();

}
