#pragma once

#include <cstddef>

namespace Corvane {

// A loaded asset payload.
class IAssetData
{
public:
    virtual ~IAssetData() {}
    virtual size_t GetSize() = 0;
    virtual const char* GetData() = 0;
    virtual void DeleteThis() = 0;
};

// Turns a loaded payload into an object of the caller's own. The buffer is freed after the call,
// so Translate copies what it keeps; null means the payload could not be translated.
class IAssetDataTranslator
{
public:
    virtual ~IAssetDataTranslator() {}
    virtual IAssetData* Translate(const char* buffer, size_t size) = 0;
    virtual void DeleteThis() = 0;
};

}
