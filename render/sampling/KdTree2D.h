#pragma once

#include "core/Vector.h"

#include <vector>

namespace Corvane::Render {

// A 2D kd-tree built by insertion, for the dart-throwing conflict test: the split axis
// alternates with depth and a point equal to a node on its axis goes to the second child.
class KdTree2D
{
public:
    void Reserve(int count);
    void Clear() { _nodes.clear(); }
    int Size() const { return static_cast<int>(_nodes.size()); }

    void Insert(const Vector2f& point);
    // True when some stored point q has |p - q|^2 < radius^2. Every subtree whose splitting
    // plane lies closer than the radius is searched in full, so no such point is missed.
    bool AnyWithinRadius(const Vector2f& point, float radius) const;

private:
    struct Node
    {
        float x;
        float y;
        int first;
        int second;
        int axis;
    };

    std::vector<Node> _nodes;
    // The query's pending subtrees, kept between calls so a query allocates nothing (and so one
    // tree takes one query at a time).
    mutable std::vector<int> _stack;
};

}
