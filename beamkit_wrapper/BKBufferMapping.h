#pragma once

#include "beamkit/bk.h"

namespace Corvane {

class IBKBuffer;

// Maps a buffer into host memory for one scope: binds it to the bind point's target, maps it, and
// at the end unmaps it and binds the previous buffer again. Takes no lock.
class BKBufferMapping
{
public:
    enum Access
    {
        kAccess_ReadOnly = 0,
        kAccess_WriteOnly = 1,
        kAccess_ReadWrite = 2,
    };

    enum BindPoint
    {
        kBindPoint_Array = 0,
        kBindPoint_ElementArray = 1,
        kBindPoint_PixelPack = 2,
        kBindPoint_PixelUnpack = 3,
        kBindPoint_UniformBlock = 4,
    };

    BKBufferMapping(IBKBuffer* buffer, Access access);
    BKBufferMapping(IBKBuffer* buffer, Access access, BindPoint bindPoint);
    ~BKBufferMapping();
    BKBufferMapping(const BKBufferMapping&) = delete;
    BKBufferMapping& operator=(const BKBufferMapping&) = delete;

    // Null when the runtime refused the mapping.
    void* GetMap() { return _pMap; }
    const void* GetMap() const { return _pMap; }

    static int AccessToBKEnum(Access access);
    static int BufferToBKEnum(BindPoint bindPoint);
    static int BufferToMappingBKEnum(BindPoint bindPoint);

private:
    void init(IBKBuffer* buffer, Access access, BindPoint bindPoint);

    BKbuffer _saved = nullptr;
    void* _pMap = nullptr;
    BindPoint _bindPoint = kBindPoint_PixelPack;
};

}
