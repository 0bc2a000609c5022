#pragma once

#include "core/IAssetData.h"

namespace Corvane {

// A payload kept as the bytes that were read; owns a buffer allocated with new[].
class AssetDataRaw : public IAssetData
{
public:
    AssetDataRaw(char* buffer, size_t size) : _buffer(buffer), _size(size) {}
    ~AssetDataRaw() override { delete[] _buffer; }
    AssetDataRaw(const AssetDataRaw&) = delete;
    AssetDataRaw& operator=(const AssetDataRaw&) = delete;

    size_t GetSize() override { return _size; }
    const char* GetData() override { return _buffer; }
    void DeleteThis() override { delete this; }

protected:
    char* _buffer;
    size_t _size;
};

}
