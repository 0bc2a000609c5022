#include "platform/os/HeapPolicy.h"

#include <malloc.h>

namespace Corvane::Os {

bool MapLargeBlocksOnTheirOwn() noexcept
{
#ifdef M_MMAP_THRESHOLD
    // Setting the threshold turns its rise off for good, and the trim threshold's with it.
    return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes)) == 1;
#else
    return false;
#endif
}

}
