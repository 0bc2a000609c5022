/*
 * Grows a binary tree of 2D points one at a time and answers whether a stored point lies near a
 * given one. Nodes live in one vector and refer to their children by index, with -1 for none.
 * Insert never rebalances, so the depth follows from the insertion order.
 */
#include "render/sampling/KdTree2D.h"

namespace Corvane::Render {

void KdTree2D::Reserve(int count)
{
    if (count > 0) {
        _nodes.reserve(static_cast<size_t>(count));
        _stack.reserve(64);
    }
}

void KdTree2D::Insert(const Vector2f& point)
{
    const int index = static_cast<int>(_nodes.size());
    // Appended before the descent, because a later push_back could move the nodes and leave the
    // references node and child dangling.
    _nodes.push_back({point.x, point.y, -1, -1, 0});
    if (index == 0) {
        return;
    }
    int current = 0;
    for (;;) {
        Node& node = _nodes[static_cast<size_t>(current)];
        const float split = node.axis == 0 ? node.x : node.y;
        int& child = split <= point[node.axis] ? node.second : node.first;
        if (child < 0) {
            child = index;
            _nodes[static_cast<size_t>(index)].axis = 1 - node.axis;
            return;
        }
        current = child;
    }
}

bool KdTree2D::AnyWithinRadius(const Vector2f& point, float radius) const
{
    if (_nodes.empty()) {
        return false;
    }
    const float r2 = radius * radius;
    _stack.clear();
    _stack.push_back(0);
    while (!_stack.empty()) {
        const Node& node = _nodes[static_cast<size_t>(_stack.back())];
        _stack.pop_back();
        const float dx = point.x - node.x;
        const float dy = point.y - node.y;
        if (dx * dx + dy * dy < r2) {
            return true;
        }
        // The sign tests below match Insert, where an equal coordinate goes to second.
        const float d = node.axis == 0 ? dx : dy;
        // The point's own side always; the far side only when the ball crosses the plane.
        const int nearChild = d >= 0.0f ? node.second : node.first;
        const int farChild = d >= 0.0f ? node.first : node.second;
        if (farChild >= 0 && d * d < r2) {
            _stack.push_back(farChild);
        }
        // Pushed last and so popped first: a conflict is likelier on the point's own side, and
        // finding one ends the search.
        if (nearChild >= 0) {
            _stack.push_back(nearChild);
        }
    }
    return false;
}

}
