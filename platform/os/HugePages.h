#pragma once

// Memory for large, long-lived arrays that are read in no particular order (acceleration
// structures, meshes a tracer walks, attribute and image buffers): with 4 KB pages every scattered
// read past the TLB's reach costs a page walk; on 2 MB pages a few hundred entries cover the
// whole array. This system grants huge pages only to memory that asks for them
// (transparent_hugepage "madvise"), so such arrays are mapped on 2 MB boundaries and marked.
// The kernel may still hand out small pages (memory fragmented, huge pages disabled): the memory
// works the same, only slower to walk.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Corvane::Os {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Arrays below this stay on the ordinary heap: they would not fill a huge page, and rounding them
// up to one would waste most of it.
constexpr std::size_t kHugePageThreshold = kHugePageBytes;

// `bytes` of zeroed memory starting on a 2 MB boundary, marked for huge pages; null when the
// system refuses the mapping or `bytes` is 0. Free it with FreeHugePages and the same size.
void* AllocateHugePages(std::size_t bytes) noexcept;
void FreeHugePages(void* p, std::size_t bytes) noexcept;
// Gives back the memory of the huge pages of a block from AllocateHugePages that lie wholly within
// [p, p + bytes): they stay mapped, and read as zeros when touched again. Returns the bytes given
// back, from the first whole page on (0 when none lies within).
std::size_t ReleaseHugePagesWithin(void* p, std::size_t bytes) noexcept;

// A standard allocator that places arrays of at least kHugePageThreshold bytes with
// AllocateHugePages and smaller ones on the heap, e.g. std::vector<float, HugePageAllocator<float>>.
// Either way an array starts on a cache line, so whole-line vector stores may be used on it.
template <typename T>
struct HugePageAllocator
{
    using value_type = T;

    static constexpr std::align_val_t kLine{64};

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
            return static_cast<T*>(::operator new(bytes ? bytes : 1, kLine));
        void* p = AllocateHugePages(bytes);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePageThreshold)
            ::operator delete(p, kLine);
        else
            FreeHugePages(p, bytes);
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

// A HugePageAllocator whose memory always comes zeroed (huge pages by the kernel as they are
// first touched, smaller arrays by a clear here), and which default-initialises an element made
// without a value (a vector's resize): plain data is left as the memory holds it. So a vector of
// plain data grown from nothing holds zeros without writing them: a picture-sized array costs
// nothing until it is used, and then its pages are touched by whichever thread uses them first.
// Memory a vector has used before is not cleared again: after a shrink, resize gives back what
// the elements held; start such a vector afresh (ReleaseMemory below) where zeros are wanted.
template <typename T>
struct ZeroedHugePageAllocator : HugePageAllocator<T>
{
    ZeroedHugePageAllocator() noexcept = default;
    template <typename U>
    ZeroedHugePageAllocator(const ZeroedHugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        T* p = HugePageAllocator<T>::allocate(n);
        if (n * sizeof(T) < kHugePageThreshold)
            std::memset(static_cast<void*>(p), 0, n * sizeof(T));
        return p;
    }

    template <typename U>
    void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U))
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const ZeroedHugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
using ZeroedHugePageVector = std::vector<T, ZeroedHugePageAllocator<T>>;

// Gives a vector's memory back (clearing it, or assigning {}, keeps it), so that it grows afresh:
// on a ZeroedHugePageAllocator, into zeros again.
template <typename V>
void ReleaseMemory(V& v) noexcept
{
    V().swap(v);
}

// An owned array of `count` T in ZeroedHugePageAllocator memory, with no constructor run: every
// element is the zero bytes the memory comes with. For pixel and word types (trivially copyable)
// whose zero bytes are their empty value; large arrays cost no writes until they are used.
template <typename T>
class ZeroedHugeArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are taken as the zero bytes of new memory");

public:
    ZeroedHugeArray() noexcept = default;
    // Throws std::bad_alloc (or std::bad_array_new_length) when there is no memory.
    explicit ZeroedHugeArray(std::size_t count)
        : _data(ZeroedHugePageAllocator<T>().allocate(count ? count : 1)), _count(count)
    {
    }
    ~ZeroedHugeArray() { reset(); }
    ZeroedHugeArray(ZeroedHugeArray&& other) noexcept
        : _data(std::exchange(other._data, nullptr)), _count(std::exchange(other._count, 0))
    {
    }
    ZeroedHugeArray& operator=(ZeroedHugeArray&& other) noexcept
    {
        if (this != &other) {
            reset();
            _data = std::exchange(other._data, nullptr);
            _count = std::exchange(other._count, 0);
        }
        return *this;
    }
    ZeroedHugeArray(const ZeroedHugeArray&) = delete;
    ZeroedHugeArray& operator=(const ZeroedHugeArray&) = delete;

    T* get() const noexcept { return _data; }
    std::size_t size() const noexcept { return _count; }
    T& operator[](std::size_t i) const noexcept { return _data[i]; }
    explicit operator bool() const noexcept { return _data != nullptr; }
    void reset() noexcept
    {
        if (_data)
            ZeroedHugePageAllocator<T>().deallocate(_data, _count ? _count : 1);
        _data = nullptr;
        _count = 0;
    }

private:
    T* _data = nullptr;
    std::size_t _count = 0;
};

// An empty array when there is no memory.
template <typename T>
ZeroedHugeArray<T> TryAllocateZeroed(std::size_t count) noexcept
{
    try {
        return ZeroedHugeArray<T>(count);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}
