/*
 * Declares the asset manager that keeps one loaded asset per requested path, with tables from path
 * hash to asset, from asset back to hash, and from type to search folders.
 */
#pragma once

#include "core/IMgrAssets.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Corvane {

class MgrAssets : public IMgrAssets
{
public:
    MgrAssets() = default;
    ~MgrAssets() override;
    // Copying would leave two managers deleting the same assets.
    MgrAssets(const MgrAssets&) = delete;
    MgrAssets& operator=(const MgrAssets&) = delete;

    bool FindFile(const Path& path, int type, Path* resolved) override;
    IAsset* AcquireAsset(const Path& path, int type, IAssetDataTranslator* translator,
                         IAsset::Status* status) override;
    IAsset* AcquireAsset(const Path& path, int type, IAsset::Status* status) override;
    bool ReleaseAsset(IAsset* asset) override;
    bool ReleaseAsset(const Path& path) override;
    bool AddSearchPath(const Path& folder, int type) override;
    bool SetSearchPaths(const std::string& list, int type) override;

protected:
    // Keyed by the hash of the requested path; the full text is kept so that two paths whose
    // hashes collide never share an asset.
    struct Entry {
        std::string requested;
        IAsset* asset;
    };

    std::multimap<uint32_t, Entry>::iterator _Find(const Path& path);
    void _Remove(IAsset* asset);
    static Path _Candidate(const Path& folder, const Path& relative);

    std::multimap<uint32_t, Entry> _assets;
    // Leads from an asset to its hash in _assets. An asset stands in both maps or in neither, and
    // its presence here marks it as the manager's own.
    std::map<IAsset*, uint32_t> _reverse;
    // Folders are searched in the order they were added.
    std::map<int, std::vector<Path>> _searchPaths;
};

}
