/*
 * Maps String addresses to slots in an open-addressed table whose capacity is zero or a power of
 * two from 64 up. Lookup, insertion and removal share one probe, which ends because growth keeps
 * at least half the positions empty. Capacity and hash shift change together, so a rebuild places
 * the entries anew.
 */
#include "effects/language/StringPoolIndex.h"

namespace Corvane::Effects {

size_t StringPoolIndex::_Probe(const String* key) const
{
    // Needs a table that is not empty: size 0 would give a mask of all ones.
    const size_t mask = _entries.size() - 1;
    size_t position = _Home(key);
    while (_entries[position].key && _entries[position].key != key)
        position = (position + 1) & mask;
    return position;
}

void StringPoolIndex::_Rebuild(size_t capacity)
{
    std::vector<Entry> old;
    old.swap(_entries);
    _entries.assign(capacity, Entry{nullptr, 0});
    // Keeps the top log2(capacity) bits of the hash: capacity 64 halves six times, so the shift is
    // 58 and homes run from 0 to 63.
    _shift = 64;
    for (size_t size = capacity; size > 1; size >>= 1)
        --_shift;
    for (const Entry& entry : old)
    {
        if (entry.key)
            _entries[_Probe(entry.key)] = entry;
    }
}

void StringPoolIndex::Reserve(size_t count)
{
    // At most half full, so probe runs stay short.
    size_t capacity = 64;
    while (capacity < count * 2)
        capacity *= 2;
    if (capacity > _entries.size())
        _Rebuild(capacity);
}

void StringPoolIndex::Insert(const String* key, size_t slot)
{
    if ((_count + 1) * 2 > _entries.size())
        Reserve(_count + 1);
    _entries[_Probe(key)] = Entry{key, slot};
    ++_count;
}

bool StringPoolIndex::Find(const String* key, size_t& slot) const
{
    if (!key || _count == 0)
        return false;
    const Entry& entry = _entries[_Probe(key)];
    if (!entry.key)
        return false;
    slot = entry.slot;
    return true;
}

void StringPoolIndex::Update(const String* key, size_t slot)
{
    if (_count == 0)
        return;
    Entry& entry = _entries[_Probe(key)];
    if (entry.key)
        entry.slot = slot;
}

bool StringPoolIndex::Erase(const String* key)
{
    if (!key || _count == 0)
        return false;
    size_t hole = _Probe(key);
    if (!_entries[hole].key)
        return false;
    // Backward shift: every later entry of the run that may live in the hole moves into it, so
    // no tombstones are needed.
    const size_t mask = _entries.size() - 1;
    for (size_t next = (hole + 1) & mask; _entries[next].key; next = (next + 1) & mask)
    {
        const size_t home = _Home(_entries[next].key);
        // An entry stays if its home lies after the hole, wrapping around. With hole 62 and next
        // 1, homes 63, 0 and 1 stay and home 62 moves.
        const bool homeBetween = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (homeBetween)
            continue;
        _entries[hole] = _entries[next];
        hole = next;
    }
    _entries[hole] = Entry{nullptr, 0};
    --_count;
    return true;
}

void StringPoolIndex::Clear()
{
    // The swap frees the memory, which clear() would keep.
    std::vector<Entry>().swap(_entries);
    _count = 0;
    _shift = 64;
}

}
