#pragma once

#include "core/IAssetData.h"
#include "core/Path.h"

#include <cstddef>

namespace Corvane {

// One resource file: checked by Probe, loaded by Load, counted by the asset manager.
// Types: 0 is invalid; 1 and 4 load as text (with a terminating 0 byte), 2 and 3 as raw bytes;
// other types can only be located, not loaded.
class IAsset
{
public:
    enum Status {
        Unknown = 0,
        Unloaded = 1,
        Loaded = 2,
        InvalidPath = 3,
        InvalidType = 4,
        InvalidFileFormat = 5,
        InvalidEncryptionScheme = 6,
        InvalidCRC = 7,
        UnreadableFile = 8,
        OutOfMemory = 9,
        ReferenceUnderflow = 10,
        NotFoundOnSearchPath = 11,
        ConflictingType = 12,
        TranslationFailed = 13,
    };

    static const char* StatusString(const Status& status);

    virtual ~IAsset() {}
    virtual bool Probe(const Path& path, int type) = 0;
    virtual Status GetStatus() = 0;
    virtual const Path& GetPath() = 0;
    virtual int GetType() = 0;
    virtual IAssetData* GetAssetData() = 0;
    // Counts the terminating 0 of text.
    virtual size_t GetDataSize() = 0;
    virtual const char* GetData() = 0;
    virtual bool Load(IAssetDataTranslator* translator) = 0;
    virtual void Unload() = 0;
    virtual void AddRef() = 0;
    virtual unsigned Release() = 0;
    virtual unsigned GetRefCount() = 0;
};

}
