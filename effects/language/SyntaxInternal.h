#pragma once

// Helpers shared by the node sources for cloning and comparing; not part of the library's API.

#include "effects/language/String.h"

namespace Corvane::Effects::Internal {

// Optional children match when both are absent or both are present and equal.
template <typename Node>
bool Matching(const Node* a, const Node* b)
{
    if (!a || !b)
        return a == b;
    return a->Equals(b);
}

// Texts compare byte for byte, length included; two absent texts match.
inline bool SameText(const String* a, const String* b)
{
    if (!a || !b)
        return a == b;
    return a->GetString() == b->GetString();
}

inline const std::string& TextOf(const String* string)
{
    static const std::string empty;
    return string ? string->GetString() : empty;
}

template <typename Node>
auto CloneOf(const Node* node, Module* target) -> decltype(node->Clone(target))
{
    return node ? node->Clone(target) : nullptr;
}

template <typename List>
bool AllEqual(const List& a, const List& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (!Matching(a[i], b[i]))
            return false;
    }
    return true;
}

template <typename List, typename Adder>
void CloneEach(const List& list, Module* target, Adder add)
{
    for (const auto* node : list)
        add(CloneOf(node, target));
}

}
