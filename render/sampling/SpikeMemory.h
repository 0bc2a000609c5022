#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace Corvane::Render {

// An allocator for the spike denoiser's picture-sized arrays (hundreds of megabytes streamed
// every pass): blocks of a few megabytes and more are aligned to 2 MB and asked for on huge
// pages, where 4 KB pages would cost a page-table walk every 4 KB of the stream. Smaller blocks
// come from the ordinary allocator, aligned to a cache line (what 64-byte vector stores need).
template <class T>
struct HugePageAllocator
{
    using value_type = T;

    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    static constexpr std::align_val_t kLine{64};

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - kHugePage)
            throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < 2 * kHugePage)
            return static_cast<T*>(::operator new(bytes ? bytes : 1, kLine));
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* block = std::aligned_alloc(kHugePage, rounded);
        if (!block)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        // Only advice: without it (or without huge pages to give) the block is still memory.
        madvise(block, rounded, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t n) noexcept
    {
        if (n * sizeof(T) < 2 * kHugePage)
            ::operator delete(block, kLine);
        else
            std::free(block);
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}
