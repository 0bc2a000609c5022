#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

namespace Corvane {
class IMgrConsole;
class IBeamkitContext;
}

// The values of one mesh array. The array owns them: either a block of its own, or a block that
// another owner made and handed over with Adopt, so that a message's arrays reach the mesh without
// a copy. Copies are deep; moves hand the block on.
template <class T>
class HLMeshArray
{
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    HLMeshArray() = default;
    HLMeshArray(std::initializer_list<T> values) : HLMeshArray(values.begin(), values.size()) {}
    HLMeshArray(const std::vector<T>& values) : HLMeshArray(values.data(), values.size()) {}
    HLMeshArray(const T* values, size_t count)
    {
        if (count == 0)
            return;
        std::unique_ptr<T[]> block(new T[count]);
        std::copy(values, values + count, block.get());
        *this = Adopt(block.release(), count, [](void* p) { delete[] static_cast<T*>(p); });
    }
    HLMeshArray(const HLMeshArray& other) : HLMeshArray(other.data(), other.size()) {}
    HLMeshArray& operator=(const HLMeshArray& other)
    {
        if (this != &other)
            *this = HLMeshArray(other);
        return *this;
    }
    HLMeshArray(HLMeshArray&& other) noexcept = default;
    HLMeshArray& operator=(HLMeshArray&& other) noexcept = default;

    // Takes over `block`, whose storage holds `count` values of T, and frees it with `release` when
    // the array goes.
    static HLMeshArray Adopt(void* block, size_t count, void (*release)(void*))
    {
        HLMeshArray array;
        array._owner = Owner(block, release);
        array._data = static_cast<T*>(block);
        array._size = block ? count : 0;
        return array;
    }

    T* data() { return _data; }
    const T* data() const { return _data; }
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    T& operator[](size_t i) { return _data[i]; }
    const T& operator[](size_t i) const { return _data[i]; }
    T* begin() { return _data; }
    T* end() { return _data + _size; }
    const T* begin() const { return _data; }
    const T* end() const { return _data + _size; }

    friend bool operator==(const HLMeshArray& a, const HLMeshArray& b)
    {
        return a._size == b._size && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const HLMeshArray& a, const std::vector<T>& b)
    {
        return a._size == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const std::vector<T>& a, const HLMeshArray& b) { return b == a; }

private:
    static void Keep(void*) {}
    using Owner = std::unique_ptr<void, void (*)(void*)>;

    Owner _owner{nullptr, &HLMeshArray::Keep};
    T* _data = nullptr;
    size_t _size = 0;
};

// One partition of a host mesh as the mesh message carries it: the materials of its two sides, its
// shadow flags (bit 0 casts, bit 1 receives) and three corner indices per triangle. One index
// addresses the position, the normal and both coordinate channels of a corner.
struct HLMeshPartition
{
    int32_t frontMaterialId = 0;
    int32_t backMaterialId = 0;
    int32_t flags = 0;
    HLMeshArray<int32_t> indices;
};

// The arrays of one new- or update-mesh message, three floats per value. The message hands them
// over (moved, not copied) to the mesh that serves them.
struct HLMeshArrays
{
    HLMeshArray<float> positions;
    HLMeshArray<float> normals;
    HLMeshArray<float> frontUVQ;
    HLMeshArray<float> backUVQ;
    std::vector<HLMeshPartition> partitions;
};

// What the host meshes and instances need of the SDK runtime: the ray-tracing context they build in
// and the console their failures go to (standard output while there is none).
struct HLRuntime
{
    Corvane::IBeamkitContext* context = nullptr;
    Corvane::IMgrConsole* console = nullptr;
};

// "Error: <module>:<line>" at error level on the runtime's console, or on standard output.
void HLReportError(const HLRuntime* runtime, const char* module, int line);
