#pragma once

#include "core/IAsset.h"

#include <cstddef>

namespace Corvane {

// A file stored plain, or behind the 24-byte header "TNDL", scheme byte, "ENC", the MD5 digest of
// the payload before scrambling, followed by the scrambled payload.
class Asset : public IAsset
{
public:
    static constexpr size_t HeaderSize = 24;

    Asset() = default;
    ~Asset() override;
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;

    bool Probe(const Path& path, int type) override;
    Status GetStatus() override { return _status; }
    const Path& GetPath() override { return _path; }
    int GetType() override { return _type; }
    IAssetData* GetAssetData() override { return _data; }
    size_t GetDataSize() override;
    const char* GetData() override;
    bool Load(IAssetDataTranslator* translator) override;
    void Unload() override;
    void AddRef() override { ++_refCount; }
    unsigned Release() override;
    unsigned GetRefCount() override { return _refCount; }

protected:
    enum LoadKind { LoadNone = 0, LoadRaw = 1, LoadText = 2 };

    bool _Fail(Status status);

    Status _status = Unknown;
    Path _path;
    int _type = 0;
    // The bytes to load: one more than the file's payload for text.
    size_t _payloadSize = 0;
    int _loadKind = LoadNone;
    // -1 when the file has no asset header.
    int _scheme = -1;
    unsigned _refCount = 0;
    IAssetData* _data = nullptr;
};

}
