#pragma once

#include <algorithm>
#include <vector>

namespace Corvane::Effects {

// Delegates of one event, each held once and called in the delegates' own order (object address,
// then member function); firing stops at the first that answers false and answers false then.
// Kept as a sorted array: every parameter value of every part of a model holds a few of these,
// nearly all with one delegate or none, and a tree would spend a node on each delegate and
// twice an array's room on each empty set.
template <typename Delegate>
class ListenerSet
{
public:
    bool Add(const Delegate& delegate)
    {
        auto at = std::lower_bound(_delegates.begin(), _delegates.end(), delegate);
        if (at == _delegates.end() || delegate < *at)
            _delegates.insert(at, delegate);
        return true;
    }
    bool Remove(const Delegate& delegate)
    {
        auto at = std::lower_bound(_delegates.begin(), _delegates.end(), delegate);
        if (at != _delegates.end() && !(delegate < *at))
            _delegates.erase(at);
        return true;
    }
    void Clear() { std::vector<Delegate>().swap(_delegates); }
    bool Empty() const { return _delegates.empty(); }

    // Fires a copy: a listener that adds or removes listeners of this set cannot break the walk.
    // A listener that an earlier one removed is not called: its object may be gone with it.
    // Listeners added meanwhile are left for the next firing.
    template <typename... Args>
    bool Fire(Args... args) const
    {
        const std::vector<Delegate> delegates = _delegates;
        for (const Delegate& delegate : delegates)
        {
            if (!_Holds(delegate))
                continue;
            if (!delegate(args...))
                return false;
        }
        return true;
    }

    // Calls every listener (as Fire does) whatever the earlier ones answered.
    template <typename... Args>
    void FireAll(Args... args) const
    {
        const std::vector<Delegate> delegates = _delegates;
        for (const Delegate& delegate : delegates)
        {
            if (_Holds(delegate))
                delegate(args...);
        }
    }

private:
    bool _Holds(const Delegate& delegate) const
    {
        return std::binary_search(_delegates.begin(), _delegates.end(), delegate);
    }

    std::vector<Delegate> _delegates;
};

}
