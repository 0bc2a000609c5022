#pragma once

// Memory for large, long-lived arrays that are read in no particular order (acceleration
// structures, meshes a tracer walks, attribute and image buffers): with 4 KB pages every scattered
// read past the TLB's reach costs a page walk; on 2 MB pages a few hundred entries cover the
// whole array. This system grants huge pages only to memory that asks for them
// (transparent_hugepage "madvise"), so such arrays are mapped on 2 MB boundaries and marked.
// The kernel may still hand out small pages (memory fragmented, huge pages disabled): the memory
// works the same, only slower to walk.

#include <cstddef>
#include <memory>
#include <new>

namespace Corvane::Os {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Arrays below this stay on the ordinary heap: they would not fill a huge page, and rounding them
// up to one would waste most of it.
constexpr std::size_t kHugePageThreshold = kHugePageBytes;

// `bytes` of zeroed memory starting on a 2 MB boundary, marked for huge pages; null when the
// system refuses the mapping or `bytes` is 0. Free it with FreeHugePages and the same size.
void* AllocateHugePages(std::size_t bytes) noexcept;
void FreeHugePages(void* p, std::size_t bytes) noexcept;

// A standard allocator that places arrays of at least kHugePageThreshold bytes with
// AllocateHugePages and smaller ones on the heap, e.g. std::vector<float, HugePageAllocator<float>>.
template <typename T>
struct HugePageAllocator
{
    using value_type = T;

    HugePageAllocator() noexcept = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePageThreshold)
            return std::allocator<T>().allocate(n);
        void* p = AllocateHugePages(bytes);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePageThreshold)
            std::allocator<T>().deallocate(p, n);
        else
            FreeHugePages(p, bytes);
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

}
