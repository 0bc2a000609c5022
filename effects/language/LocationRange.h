#pragma once

#include <cstdint>
#include <string>

// Where a syntax node's text stands in its source. Deliberately a plain value at global scope:
// the parser's token values carry one, and nodes copy it around freely.
struct LocationRange
{
    const std::string* source; // not owned; null for generated nodes
    int32_t firstLine;
    int32_t firstColumn;
    int32_t lastLine;
    int32_t lastColumn;

    void Clear();

    // Begins where a begins and ends where b ends; b's source wins when it has one.
    static LocationRange Span(const LocationRange& a, const LocationRange& b);

    // "name:line" with the name cut after its last path separator, or "<generated>:line".
    std::string ToString() const;
};

inline LocationRange ClearedLocationRange()
{
    return LocationRange{nullptr, 0, 0, 0, 0};
}
