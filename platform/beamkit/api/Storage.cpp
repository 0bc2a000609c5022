#include "api/Storage.h"

#include "api/TestHooks.h"

#include <cstdlib>
#include <cstring>

namespace beamkit::api {

void Storage::Free::operator()(std::byte* p) const
{
    std::free(p);
}

bool Storage::Allocate(std::size_t size)
{
    if (ShouldFailAllocation())
        return false;
    // Far beyond any host's memory; refused before the allocator sees it, as some allocators
    // abort instead of failing on absurd sizes.
    constexpr std::size_t kMaxBytes = std::size_t{1} << 40;
    if (size > kMaxBytes)
        return false;
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t padded = (size + kTailPadding + kAlignment - 1) / kAlignment * kAlignment;
    auto* p = static_cast<std::byte*>(std::aligned_alloc(kAlignment, padded));
    if (!p)
        return false;
    std::memset(p, 0, padded);
    _data.reset(p);
    _size = size;
    return true;
}

void Storage::Release()
{
    _data.reset();
    _size = 0;
}

}
