/*
 * Sets a node's source range from ranges or from other nodes. The variants that take a node go
 * through one helper that turns null into the cleared range, so an absent child can be passed
 * unchecked.
 */
#include "effects/language/Syntax.h"

namespace Corvane::Effects {

namespace {

LocationRange RangeOf(const Syntax* node)
{
    return node ? node->GetRange() : ClearedLocationRange();
}

}

void Syntax::SetRange(const LocationRange& range)
{
    _range = range;
}

void Syntax::SetRange(const Syntax* node)
{
    _range = RangeOf(node);
}

void Syntax::SetRange(const LocationRange& first, const LocationRange& last)
{
    _range = LocationRange::Span(first, last);
}

void Syntax::SetRange(const LocationRange& first, const Syntax* last)
{
    _range = LocationRange::Span(first, RangeOf(last));
}

void Syntax::SetRange(const Syntax* first, const LocationRange& last)
{
    _range = LocationRange::Span(RangeOf(first), last);
}

void Syntax::SetRange(const Syntax* first, const Syntax* last)
{
    _range = LocationRange::Span(RangeOf(first), RangeOf(last));
}

void Syntax::ExpandRange(const Syntax* node)
{
    // The current range is the first end, so calls can follow one another over several nodes.
    _range = LocationRange::Span(_range, RangeOf(node));
}

void Syntax::ClearRange()
{
    _range.Clear();
}

}
