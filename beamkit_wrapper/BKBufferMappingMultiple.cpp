/*
 * Opens one BKBufferSafeMapping<char> per listed buffer and owns them until destruction, where
 * deleting each one triggers its write-back. GetMap hands out the host copy at a list position, so
 * changes reach the buffers only when this object ends.
 */
#include "beamkit_wrapper/BKBufferMappingMultiple.h"

#include "core/Assert.h"

namespace Corvane {

BKBufferMappingMultiple::BKBufferMappingMultiple(const std::vector<IBKBuffer*>& buffers,
                                                 BKBufferMapping::Access access)
{
    init(buffers, access);
}

void BKBufferMappingMultiple::init(const std::vector<IBKBuffer*>& buffers,
                                   BKBufferMapping::Access access)
{
    _mappings.reserve(buffers.size());
    for (IBKBuffer* buffer : buffers)
        _mappings.push_back(new BKBufferSafeMapping<char>(buffer, access));
}

BKBufferMappingMultiple::~BKBufferMappingMultiple()
{
    // Deleted in list order: if a buffer is listed twice, each entry has its own copy and the
    // later one is written last.
    for (BKBufferSafeMapping<char>* mapping : _mappings)
        delete mapping;
    _mappings.clear();
}

void* BKBufferMappingMultiple::GetMap(int index)
{
    const bool inside = index >= 0 && static_cast<size_t>(index) < _mappings.size();
    CORVANE_ASSERT(inside, "BKBufferMappingMultiple index out of range");
    // Tested again so that a bad index yields null when execution continues past the assertion.
    if (!inside || !_mappings[static_cast<size_t>(index)])
        return nullptr;
    return _mappings[static_cast<size_t>(index)]->GetMap();
}

const void* BKBufferMappingMultiple::GetMap(int index) const
{
    // The other overload changes no member, so the cast merely shares its range check.
    return const_cast<BKBufferMappingMultiple*>(this)->GetMap(index);
}

}
