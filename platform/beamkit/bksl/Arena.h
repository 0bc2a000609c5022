#pragma once

// Bump allocation for syntax-tree nodes: a compile makes tens of thousands of small nodes that all
// die together with their unit, so one pointer bump each beats the general heap by a wide margin.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace beamkit::bksl {

template <class T>
struct Span {
    T* data = nullptr;
    size_t size = 0;

    T* begin() const { return data; }
    T* end() const { return data + size; }
    T& operator[](size_t i) const { return data[i]; }
    bool empty() const { return size == 0; }
};

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    template <class T, class... Args>
    T* New(Args&&... args)
    {
        static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
        void* p = Allocate(sizeof(T), alignof(T));
        return new (p) T(std::forward<Args>(args)...);
    }

    template <class T>
    Span<T> Copy(const T* items, size_t count)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        Span<T> s;
        if (count == 0)
            return s;
        s.data = static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
        std::memcpy(static_cast<void*>(s.data), items, sizeof(T) * count);
        s.size = count;
        return s;
    }

    template <class T>
    Span<T> Copy(const std::vector<T>& items)
    {
        return Copy(items.data(), items.size());
    }

private:
    void* Allocate(size_t size, size_t align)
    {
        size_t offset = (_used + align - 1) & ~(align - 1);
        if (_blocks.empty() || offset + size > _blockSize) {
            _blockSize = size + align > kBlock ? size + align : kBlock;
            _blocks.push_back(std::make_unique<std::byte[]>(_blockSize));
            _used = 0;
            offset = 0; // new[] storage is aligned for every node type
        }
        void* p = _blocks.back().get() + offset;
        _used = offset + size;
        return p;
    }

    static constexpr size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<std::byte[]>> _blocks;
    size_t _blockSize = 0;
    size_t _used = 0;
};

}
