#pragma once

#include <set>

namespace Corvane::Effects {

// Delegates of one event, each held once and called in the delegates' own order (object address,
// then member function); firing stops at the first that answers false and answers false then.
template <typename Delegate>
class ListenerSet
{
public:
    bool Add(const Delegate& delegate)
    {
        _delegates.insert(delegate);
        return true;
    }
    bool Remove(const Delegate& delegate)
    {
        _delegates.erase(delegate);
        return true;
    }
    void Clear() { _delegates.clear(); }
    bool Empty() const { return _delegates.empty(); }

    // Fires a copy: a listener that adds or removes listeners of this set cannot break the walk.
    // A listener that an earlier one removed is not called: its object may be gone with it.
    // Listeners added meanwhile are left for the next firing.
    template <typename... Args>
    bool Fire(Args... args) const
    {
        const std::set<Delegate> delegates = _delegates;
        for (const Delegate& delegate : delegates)
        {
            if (_delegates.count(delegate) == 0)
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
        const std::set<Delegate> delegates = _delegates;
        for (const Delegate& delegate : delegates)
        {
            if (_delegates.count(delegate) != 0)
                delegate(args...);
        }
    }

private:
    std::set<Delegate> _delegates;
};

}
