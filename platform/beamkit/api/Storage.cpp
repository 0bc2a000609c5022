#include "api/Storage.h"

#include "api/TestHooks.h"

#include "platform/os/HugePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace beamkit::api {

void StorageFree::operator()(std::byte* p) const
{
    if (mappedBytes >= Corvane::Os::kHugePageThreshold)
        Corvane::Os::FreeHugePages(p, mappedBytes);
    else if (mappedBytes)
        munmap(p, mappedBytes);
    else
        std::free(p);
}

bool Storage::Allocate(std::size_t size, Contents contents, std::size_t mappedFrom)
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
    if (padded >= std::min(mappedFrom, kMappedBytes)) {
        // Page-aligned, and already zero: the kernel hands out cleared pages on first touch.
        // Attribute and index buffers of large meshes are read at every hit, scattered: from one
        // huge page on they start on a huge-page boundary, so that none of their pages is left
        // small at either end of an unaligned mapping.
        void* p = padded >= Corvane::Os::kHugePageThreshold
                      ? Corvane::Os::AllocateHugePages(padded)
                      : mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (!p || p == MAP_FAILED)
            return false;
#ifdef MADV_HUGEPAGE
        if (padded < Corvane::Os::kHugePageThreshold)
            madvise(p, padded, MADV_HUGEPAGE);
#endif
        return Adopt(static_cast<std::byte*>(p), Free{padded}, size);
    }
    auto* p = static_cast<std::byte*>(std::aligned_alloc(kAlignment, padded));
    if (!p)
        return false;
    if (contents == Contents::kZeroed)
        std::memset(p, 0, padded);
    else
        std::memset(p + size, 0, padded - size);
    return Adopt(p, Free{}, size);
}

bool Storage::Adopt(std::byte* block, StorageFree free, std::size_t size)
{
    try {
        _data = std::shared_ptr<std::byte[]>(block, free);
    } catch (const std::bad_alloc&) {
        // The shared pointer frees the block itself when it cannot be made.
        return false;
    }
    _size = size;
    return true;
}

void Storage::Release()
{
    _data.reset();
    _size = 0;
}

}
