/*
 * Maps a buffer at a chosen bind point and undoes this on destruction. Both constructors end in
 * init, which saves the target's binding, binds the buffer and maps it; the destructor derives the
 * same target from the stored bind point. One table supplies the target and its binding query, so
 * save and restore concern the same target.
 */
#include "beamkit_wrapper/BKBufferMapping.h"

#include "beamkit_wrapper/IBKBuffer.h"

namespace Corvane {

namespace {

struct BindPointEnums
{
    int target;
    int bindingQuery;
};

// Indexed by the BindPoint value, so the rows must stay in the enum's order: kBindPoint_PixelPack
// is 2 and selects the third row.
const BindPointEnums kBindPoints[] = {
    {BK_ARRAY_BUFFER, BK_ARRAY_BUFFER_BINDING},
    {BK_ELEMENT_ARRAY_BUFFER, BK_ELEMENT_ARRAY_BUFFER_BINDING},
    {BK_PIXEL_PACK_BUFFER, BK_PIXEL_PACK_BUFFER_BINDING},
    {BK_PIXEL_UNPACK_BUFFER, BK_PIXEL_UNPACK_BUFFER_BINDING},
    {BK_UNIFORM_BLOCK_BUFFER, BK_UNIFORM_BLOCK_BUFFER_BINDING},
};

const BindPointEnums& Lookup(BKBufferMapping::BindPoint bindPoint)
{
    const int index = static_cast<int>(bindPoint);
    // A value outside the table selects the array row for target and query alike, so the binding
    // saved is still the one restored.
    if (index < 0 || index >= static_cast<int>(sizeof(kBindPoints) / sizeof(kBindPoints[0])))
        return kBindPoints[0];
    return kBindPoints[index];
}

}

BKBufferMapping::BKBufferMapping(IBKBuffer* buffer, Access access)
{
    init(buffer, access, kBindPoint_PixelPack);
}

BKBufferMapping::BKBufferMapping(IBKBuffer* buffer, Access access, BindPoint bindPoint)
{
    init(buffer, access, bindPoint);
}

void BKBufferMapping::init(IBKBuffer* buffer, Access access, BindPoint bindPoint)
{
    _bindPoint = bindPoint;
    const BKenum target = static_cast<BKenum>(BufferToBKEnum(bindPoint));
    // Has to be read before the bind below, which replaces it.
    _saved = bkGetBuffer(static_cast<BKenum>(BufferToMappingBKEnum(bindPoint)));
    bkBindBuffer(target, buffer ? buffer->GetBKBuffer() : nullptr);
    _pMap = bkMapBuffer(target, static_cast<BKenum>(AccessToBKEnum(access)));
}

BKBufferMapping::~BKBufferMapping()
{
    const BKenum target = static_cast<BKenum>(BufferToBKEnum(_bindPoint));
    // Without a mapping of our own, an unmap would end whatever mapping another scope holds on
    // the buffer now bound here.
    if (_pMap)
        bkUnmapBuffer(target);
    bkBindBuffer(target, _saved);
}

int BKBufferMapping::AccessToBKEnum(Access access)
{
    switch (access) {
    case kAccess_WriteOnly: return BK_WRITE_ONLY;
    case kAccess_ReadWrite: return BK_READ_WRITE;
    case kAccess_ReadOnly:
    default: return BK_READ_ONLY;
    }
}

int BKBufferMapping::BufferToBKEnum(BindPoint bindPoint)
{
    return Lookup(bindPoint).target;
}

int BKBufferMapping::BufferToMappingBKEnum(BindPoint bindPoint)
{
    return Lookup(bindPoint).bindingQuery;
}

}
