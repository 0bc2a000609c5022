/*
 * Hands out shared, reference-counted assets by path and type. An acquire first looks for an entry
 * under the requested text; failing that it probes the search folders of that type, or the path as
 * given, loads the asset and enters it in two tables, hash to entry and asset to hash. The release
 * calls count down and, once no count is left, unload, unlist and delete. Both tables must change
 * together, since a removal reaches one through the other. No lock guards them, so callers on
 * several threads have to serialise their calls.
 */
#include "core/MgrAssets.h"

#include "core/Asset.h"
#include "core/Utf8Util.h"

#include <filesystem>
#include <memory>

namespace Corvane {

namespace {

// Text that fails the UTF-8 conversion counts as a missing file, so that the exception does not
// reach the callers.
bool Exists(const Path& path)
{
    try {
        utf8util::Utf8ToUtf16(path.AsString());
    } catch (const utf8util::utf8_conversion_error&) {
        return false;
    }
    // With an error code passed in, a query that fails answers false instead of throwing.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path.AsString()), error);
}

void SetStatus(IAsset::Status* status, IAsset::Status value)
{
    if (status != nullptr) {
        *status = value;
    }
}

}

IMgrAssets* GetMgrAssets()
{
    static MgrAssets manager;
    return &manager;
}

MgrAssets::~MgrAssets()
{
    // Reference counts are not consulted here, so no caller may use an asset once the manager is
    // gone.
    for (const auto& [asset, hash] : _reverse) {
        asset->Unload();
        delete asset;
    }
    _assets.clear();
    _reverse.clear();
}

std::multimap<uint32_t, MgrAssets::Entry>::iterator MgrAssets::_Find(const Path& path)
{
    auto [first, last] = _assets.equal_range(path.Hash());
    for (auto it = first; it != last; ++it) {
        // Equal hashes are not enough; the text decides. Two spellings of one file are therefore
        // two entries.
        if (it->second.requested == path.AsString()) {
            return it;
        }
    }
    return _assets.end();
}

void MgrAssets::_Remove(IAsset* asset)
{
    const auto reverse = _reverse.find(asset);
    if (reverse == _reverse.end()) {
        return;
    }
    auto [first, last] = _assets.equal_range(reverse->second);
    for (auto it = first; it != last; ++it) {
        if (it->second.asset == asset) {
            _assets.erase(it);
            break;
        }
    }
    _reverse.erase(reverse);
}

// A folder registered without a trailing separator parses as a file name; it is still meant as a
// folder, so it is re-read as one before the relative path is joined onto it.
Path MgrAssets::_Candidate(const Path& folder, const Path& relative)
{
    Path candidate = folder;
    if (!candidate.IsDirectory()) {
        candidate.Set(folder.AsString() + "/");
    }
    if (!candidate.Concatenate(relative)) {
        return folder;
    }
    return candidate;
}

bool MgrAssets::FindFile(const Path& path, int type, Path* resolved)
{
    if (!path.IsValid()) {
        return false;
    }
    const auto folders = _searchPaths.find(type);
    // Once a type has folders, a relative path is tried in those alone, in order of registration,
    // and not as given.
    if (path.IsRelative() && folders != _searchPaths.end()) {
        for (const Path& folder : folders->second) {
            const Path candidate = _Candidate(folder, path);
            if (candidate.IsValid() && Exists(candidate)) {
                if (resolved != nullptr) {
                    resolved->Set(candidate.AsString());
                }
                return true;
            }
        }
        return false;
    }
    const bool exists = Exists(path);
    if (exists && resolved != nullptr) {
        *resolved = path;
    }
    return exists;
}

IAsset* MgrAssets::AcquireAsset(const Path& path, int type, IAssetDataTranslator* translator,
                                IAsset::Status* status)
{
    if (!path.IsValid()) {
        return nullptr;
    }
    // The type is not part of the key, so one path cannot be held under two types at once. For an
    // asset already loaded the translator goes unused.
    const auto found = _Find(path);
    if (found != _assets.end()) {
        IAsset* asset = found->second.asset;
        if (asset->GetType() != type) {
            SetStatus(status, IAsset::ConflictingType);
            return nullptr;
        }
        asset->AddRef();
        SetStatus(status, asset->GetStatus());
        return asset;
    }

    // The unique_ptr frees the asset on each failing return below; only a loaded one is released
    // into the tables.
    auto asset = std::make_unique<Asset>();
    const auto folders = _searchPaths.find(type);
    if (path.IsRelative() && folders != _searchPaths.end()) {
        bool probed = false;
        for (const Path& folder : folders->second) {
            if (asset->Probe(_Candidate(folder, path), type)) {
                probed = true;
                break;
            }
        }
        if (!probed) {
            SetStatus(status, IAsset::NotFoundOnSearchPath);
            return nullptr;
        }
    } else if (!asset->Probe(path, type)) {
        SetStatus(status, asset->GetStatus());
        return nullptr;
    }

    if (!asset->Load(translator)) {
        SetStatus(status, asset->GetStatus());
        return nullptr;
    }
    IAsset* loaded = asset.release();
    const uint32_t hash = path.Hash();
    // Filed under the text asked for, not the file the search found, so that the next request with
    // the same path is met by _Find.
    _assets.emplace(hash, Entry{path.AsString(), loaded});
    _reverse[loaded] = hash;
    loaded->AddRef();
    SetStatus(status, loaded->GetStatus());
    return loaded;
}

IAsset* MgrAssets::AcquireAsset(const Path& path, int type, IAsset::Status* status)
{
    return AcquireAsset(path, type, nullptr, status);
}

bool MgrAssets::ReleaseAsset(const Path& path)
{
    const auto found = _Find(path);
    if (found == _assets.end()) {
        return false;
    }
    IAsset* asset = found->second.asset;
    // True means that the path was known; the asset itself goes only when its count runs out.
    if (asset->Release() > 0) {
        return true;
    }
    asset->Unload();
    _Remove(asset);
    delete asset;
    return true;
}

// Only assets of this manager are counted down and deleted; anything else belongs to its caller.
bool MgrAssets::ReleaseAsset(IAsset* asset)
{
    if (asset == nullptr || _reverse.find(asset) == _reverse.end()) {
        return false;
    }
    if (asset->Release() > 0) {
        return true;
    }
    asset->Unload();
    _Remove(asset);
    delete asset;
    return true;
}

bool MgrAssets::AddSearchPath(const Path& folder, int type)
{
    if (type == 0) {
        return false;
    }
    _searchPaths[type].push_back(folder);
    return true;
}

// Appends to the folders already held for the type and drops empty items: "data;;mods/" adds
// "data\" and "mods/". Answers false when no item is left.
bool MgrAssets::SetSearchPaths(const std::string& list, int type)
{
    if (type == 0) {
        return false;
    }
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > start) {
            items.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    if (items.empty()) {
        return false;
    }
    for (std::string& item : items) {
        if (item.back() != '/' && item.back() != '\\') {
            item += '\\';
        }
        AddSearchPath(Path(item), type);
    }
    return true;
}

}
