#pragma once

#include "beamkit_wrapper/BKBufferSafeMapping.h"

#include <vector>

namespace Corvane {

// A safe mapping per buffer of a list, in the list's order; all are written back at the end.
class BKBufferMappingMultiple
{
public:
    BKBufferMappingMultiple(const std::vector<IBKBuffer*>& buffers, BKBufferMapping::Access access);
    ~BKBufferMappingMultiple();
    BKBufferMappingMultiple(const BKBufferMappingMultiple&) = delete;
    BKBufferMappingMultiple& operator=(const BKBufferMappingMultiple&) = delete;

    // index must lie inside the list.
    void* GetMap(int index);
    const void* GetMap(int index) const;

private:
    void init(const std::vector<IBKBuffer*>& buffers, BKBufferMapping::Access access);

    std::vector<BKBufferSafeMapping<char>*> _mappings;
};

}
