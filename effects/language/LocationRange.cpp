/*
 * Resets, joins and prints source ranges; Span relies on the order of its arguments and never
 * compares positions, so a must come first.
 */
#include "effects/language/LocationRange.h"

void LocationRange::Clear()
{
    *this = ClearedLocationRange();
}

LocationRange LocationRange::Span(const LocationRange& a, const LocationRange& b)
{
    LocationRange span;
    span.source = b.source ? b.source : a.source;
    span.firstLine = a.firstLine;
    span.firstColumn = a.firstColumn;
    span.lastLine = b.lastLine;
    span.lastColumn = b.lastColumn;
    return span;
}

std::string LocationRange::ToString() const
{
    std::string name = "<generated>";
    if (source)
    {
        size_t cut = source->find_last_of("/\\");
        name = cut == std::string::npos ? *source : source->substr(cut + 1);
    }
    return name + ":" + std::to_string(firstLine);
}
