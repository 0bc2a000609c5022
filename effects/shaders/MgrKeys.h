#pragma once

#include "core/FastDelegate.h"
#include "core/IMgrConsole.h"
#include "core/Mutex.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/shaders/Key.h"

#include <map>
#include <vector>

namespace Corvane::Effects {

// Hands out keys and takes them back, with one value of type T kept for every live key. A key
// given back is handed out again before any new one, the last given back first, so the numbers
// in generated code stay small. The only locked structure of the effects library: keys may be
// made and given back from several threads, and the lock is re-entrant so that a listener may
// make or give back keys itself.
template <typename T>
class MgrKeys
{
public:
    using Listener = fastdelegate::FastDelegate2<const Key&, const T&, bool>;

    MgrKeys() = default;
    ~MgrKeys() { Reset(); }
    MgrKeys(const MgrKeys&) = delete;
    MgrKeys& operator=(const MgrKeys&) = delete;

    virtual bool AddListenerDestroy(Listener& listener)
    {
        _lock.Acquire();
        _listenersDestroy.Add(listener);
        _lock.Release();
        return true;
    }
    virtual bool RemoveListenerDestroy(Listener& listener)
    {
        _lock.Acquire();
        _listenersDestroy.Remove(listener);
        _lock.Release();
        return true;
    }

    Key Create(const T& value)
    {
        _lock.Acquire();
        Key key;
        if (!_free.empty())
        {
            key = _free.back();
            _free.pop_back();
        }
        else
        {
            key = _next;
            _next = Key(_next.GetId() + 1);
        }
        _live[key] = value;
        _listenersCreate.Fire(key, value);
        _lock.Release();
        return key;
    }

    bool Destroy(const Key& key)
    {
        _lock.Acquire();
        auto found = _live.find(key);
        if (found == _live.end())
        {
            _lock.Release();
            GetMgrConsole()->Debug("MgrKeys::Destroy Key Not Found\n");
            return false;
        }
        const T value = found->second;
        _live.erase(found);
        // A copy: the caller's key may be the one a listener resets.
        const Key given = key;
        _listenersDestroy.Fire(given, value);
        _free.push_back(given);
        _lock.Release();
        return true;
    }

    void Reset()
    {
        _lock.Acquire();
        _free.clear();
        _live.clear();
        _next = Key(1);
        _lock.Release();
    }

    // Whether the key is handed out now.
    bool IsLive(const Key& key)
    {
        _lock.Acquire();
        const bool live = _live.count(key) != 0;
        _lock.Release();
        return live;
    }

private:
    std::map<Key, T> _live;
    std::vector<Key> _free;
    Key _next{1};
    ListenerSet<Listener> _listenersCreate;
    ListenerSet<Listener> _listenersDestroy;
    Mutex _lock;
};

}
