#pragma once

#include <cstddef>
#include <set>

namespace Corvane {

// Listeners of one event: a set ordered by the delegate's object and then its member function, so
// adding a delegate twice changes nothing. Firing calls them in the set's order and stops at the
// first that answers false; it answers false then, true otherwise (also when empty).
template <class Delegate>
class BKListenerSet
{
public:
    bool Add(const Delegate& listener)
    {
        _listeners.insert(listener);
        return true;
    }

    bool Remove(const Delegate& listener)
    {
        _listeners.erase(listener);
        return true;
    }

    template <class... Args>
    bool Fire(Args... args) const
    {
        // A listener may remove itself (or others) while it runs; walk a snapshot.
        const std::set<Delegate> snapshot = _listeners;
        for (const Delegate& listener : snapshot) {
            if (!listener(args...))
                return false;
        }
        return true;
    }

    void Clear() { _listeners.clear(); }
    std::size_t Size() const { return _listeners.size(); }

private:
    std::set<Delegate> _listeners;
};

}
