#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Corvane::Effects {

class String;

// The slot of each String of a module's pool, by address. A parse makes a String for every
// identifier and literal, so this is one flat table with linear probing (a handful of
// allocations per parse instead of one per String). Keys are only compared, never followed: a
// String that was already given away can be looked up safely.
class StringPoolIndex
{
public:
    // Room for that many keys without growing.
    void Reserve(size_t count);
    // The key must not be in the index yet.
    void Insert(const String* key, size_t slot);
    bool Find(const String* key, size_t& slot) const;
    // Changes the slot of a key that is in the index.
    void Update(const String* key, size_t slot);
    bool Erase(const String* key);
    void Clear();
    size_t Size() const { return _count; }

private:
    struct Entry
    {
        const String* key;
        size_t slot;
    };

    size_t _Home(const String* key) const
    {
        // Fibonacci hashing of the address without its alignment bits.
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull >> _shift);
    }
    // The entry's position, or the empty position where it would go.
    size_t _Probe(const String* key) const;
    void _Rebuild(size_t capacity);

    std::vector<Entry> _entries;
    size_t _count = 0;
    unsigned _shift = 64;
};

}
