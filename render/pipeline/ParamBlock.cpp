/*
 * Stores named int, float, bool and string values, keeps the numeric ones inside a range and tells
 * listeners about every set. ParamBlock is a thin front over ParamBlockImp, which owns the
 * parameters, the block's listeners and the one mutex they all share. A set clamps and stores the
 * value, then calls the parameter's own listeners; one of these is the block's Relay, which passes
 * the change on to the block's listeners. The lock is held all through and taken again at each
 * level, so Mutex must let the thread that holds it lock it once more.
 */
#include "render/pipeline/ParamBlock.h"

#include "render/pipeline/ScopedMutex.h"

#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <type_traits>
#include <vector>

namespace Corvane::Render {

namespace {

using ListenerSet = std::set<ParamChangeDelegate>;

// The last branch takes every type not listed above. A new parameter type needs its own branch, or
// FindTyped would mistake it for a string and cast to the wrong class.
template <typename T>
const char* TypeNameOf()
{
    if constexpr (std::is_same_v<T, int>)
        return "int";
    else if constexpr (std::is_same_v<T, float>)
        return "float";
    else if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else
        return "string";
}

// The compile-time branch keeps std::isnan from being instantiated for strings.
template <typename T>
bool IsNaN(const T& value)
{
    if constexpr (std::is_floating_point_v<T>)
        return std::isnan(value);
    else
        return false;
}

// Calls the listeners in order until one answers false. A copy is walked, so that a listener may
// add or remove listeners of the same set while it runs.
bool Fire(const ListenerSet& listeners, IParamBase* param)
{
    // A listener removed during the walk is still called if its turn comes later, and one added
    // during it waits for the next change. The order is the set's sorting, not the order of
    // adding.
    const std::vector<ParamChangeDelegate> snapshot(listeners.begin(), listeners.end());
    for (const ParamChangeDelegate& listener : snapshot) {
        if (!listener(param))
            return false;
    }
    return true;
}

} // namespace

// Each parameter keeps a raw pointer back to this object for its lock, so it must outlive them
// all.
class ParamBlockImp
{
public:
    ParamBlockImp() : lock(new Mutex()) {}
    ~ParamBlockImp()
    {
        // Pointers handed out by GetParam and GetParamBase refer to these objects and end with the
        // block.
        for (auto& entry : params)
            delete entry.second;
        params.clear();
        delete lock;
        lock = nullptr;
        listeners.clear();
    }

    // Registered on every parameter. A false from a block listener becomes Relay's answer, so it
    // also stops the parameter's own listeners that sort after Relay.
    bool Relay(IParamBase* param)
    {
        ScopedMutex hold(lock);
        return Fire(listeners, param);
    }

    // Takes no lock itself; the caller must hold it.
    IParamBase* Find(const std::string& name) const
    {
        auto found = params.find(name);
        return found == params.end() ? nullptr : found->second;
    }

    // Null for an unknown name and for another type alike: a parameter added as int is not found
    // as float, and nothing is converted.
    template <typename T>
    IParam<T>* FindTyped(const std::string& name) const
    {
        IParamBase* param = Find(name);
        // Every parameter is made here, one class per type name, so the name identifies the type.
        if (!param || param->GetTypeName() != TypeNameOf<T>())
            return nullptr;
        return static_cast<IParam<T>*>(param);
    }

    bool Insert(const std::string& name, IParamBase* param)
    {
        // emplace would leave an existing entry in place and the new parameter without an owner,
        // so callers first check with Find, under the same lock.
        params.emplace(name, param);
        return param->AddListenerChangeValue(ParamChangeDelegate(this, &ParamBlockImp::Relay));
    }

    // Sorted by name, which sets the order of VisitParams.
    std::map<std::string, IParamBase*> params;
    ListenerSet listeners;
    Mutex* lock;
};

namespace {

template <typename T>
class ParamCommon : public IParam<T>
{
public:
    ParamCommon(ParamBlockImp* owner, const std::string& name) : _owner(owner), _name(name) {}

    std::string GetName() override
    {
        ScopedMutex hold(_owner->lock);
        return _name;
    }
    std::string GetTypeName() override { return TypeNameOf<T>(); }
    bool AddListenerChangeValue(const ParamChangeDelegate& listener) override
    {
        ScopedMutex hold(_owner->lock);
        // A set holds equal delegates once, so adding a listener twice still gives one call per
        // change.
        _listeners.insert(listener);
        return true;
    }
    bool RemoveListenerChangeValue(const ParamChangeDelegate& listener) override
    {
        ScopedMutex hold(_owner->lock);
        _listeners.erase(listener);
        return true;
    }

protected:
    ParamBlockImp* _owner;
    ListenerSet _listeners;
    std::string _name;
};

template <typename T>
class ParamInterval final : public ParamCommon<T>
{
public:
    ParamInterval(ParamBlockImp* owner, const std::string& name, const T& minimum, const T& maximum,
                  const T& value)
        : ParamCommon<T>(owner, name), _minimum(minimum), _maximum(maximum), _value(Clamp(value))
    {
    }

    bool HasRange() override { return true; }
    bool GetRange(T& minimum, T& maximum) override
    {
        ScopedMutex hold(this->_owner->lock);
        minimum = _minimum;
        maximum = _maximum;
        return true;
    }
    T GetValue() override
    {
        ScopedMutex hold(this->_owner->lock);
        return _value;
    }
    // The answer says only that the value was taken, perhaps clamped: with a range of 0 to 10,
    // setting 15 stores 10 and returns true. Listeners run even if the value did not change, and
    // their answers cannot undo it.
    bool SetValue(const T& value) override
    {
        // NaN compares false with both limits, so Clamp would let it through.
        if (IsNaN(value))
            return false;
        ScopedMutex hold(this->_owner->lock);
        _value = Clamp(value);
        Fire(this->_listeners, this);
        return true;
    }

private:
    // The minimum is applied first, so an inverted range ends at its maximum.
    T Clamp(T v) const
    {
        // With a minimum of 10 and a maximum of 5, a 7 is first raised to 10 and then cut to 5.
        if (_minimum > v)
            v = _minimum;
        if (v > _maximum)
            v = _maximum;
        return v;
    }

    // Both limits must stay declared before _value: members are initialised in this order, and the
    // constructor's Clamp reads the limits.
    T _minimum;
    T _maximum;
    T _value;
};

class ParamString final : public ParamCommon<std::string>
{
public:
    ParamString(ParamBlockImp* owner, const std::string& name, const std::string& value)
        : ParamCommon<std::string>(owner, name), _value(value)
    {
    }

    bool HasRange() override { return false; }
    // Leaves both arguments untouched.
    bool GetRange(std::string&, std::string&) override { return false; }
    std::string GetValue() override
    {
        ScopedMutex hold(_owner->lock);
        return _value;
    }
    bool SetValue(const std::string& value) override
    {
        ScopedMutex hold(_owner->lock);
        _value = value;
        Fire(_listeners, this);
        return true;
    }

private:
    std::string _value;
};

} // namespace

ParamBlock::ParamBlock() : _imp(new ParamBlockImp()) {}

ParamBlock::~ParamBlock() { delete _imp; }

ParamBlock* ParamBlock::CreateParamBlock() { return new (std::nothrow) ParamBlock(); }

// Only for blocks made with new, as CreateParamBlock does; the pointer is dead afterwards.
void ParamBlock::DeleteThis() { delete this; }

// Refuses strings, NaN and names already in use, while a start value outside the range is clamped.
// The name check and the insert share one lock, so two threads cannot both add the same name.
template <typename T>
bool ParamBlock::AddParam(const std::string& name, const T& minimum, const T& maximum, const T& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return false;
    } else {
        if (IsNaN(minimum) || IsNaN(maximum) || IsNaN(value))
            return false;
        ScopedMutex hold(_imp->lock);
        if (_imp->Find(name))
            return false;
        return _imp->Insert(name, new ParamInterval<T>(_imp, name, minimum, maximum, value));
    }
}

template <typename T>
bool ParamBlock::AddParam(const std::string& name, const T& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        ScopedMutex hold(_imp->lock);
        if (_imp->Find(name))
            return false;
        return _imp->Insert(name, new ParamString(_imp, name, value));
    } else if constexpr (std::is_floating_point_v<T>) {
        // lowest() is needed because min() is the smallest positive normal number for floating
        // types. An infinite start value ends at the largest finite one.
        return AddParam<T>(name, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max(), value);
    } else {
        // For bool this gives false to true. HasRange therefore answers true even for numbers
        // added without limits.
        return AddParam<T>(name, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), value);
    }
}

template <typename T>
IParam<T>* ParamBlock::GetParam(const std::string& name) const
{
    ScopedMutex hold(_imp->lock);
    return _imp->FindTyped<T>(name);
}

IParamBase* ParamBlock::GetParamBase(const std::string& name) const
{
    ScopedMutex hold(_imp->lock);
    return _imp->Find(name);
}

// A missing name or wrong type gives 0, false or an empty string, which looks like a stored value;
// GetParam returns null in that case.
template <typename T>
T ParamBlock::GetValue(const std::string& name) const
{
    ScopedMutex hold(_imp->lock);
    IParam<T>* param = _imp->FindTyped<T>(name);
    return param ? param->GetValue() : T();
}

template <typename T>
bool ParamBlock::SetValue(const std::string& name, const T& value)
{
    ScopedMutex hold(_imp->lock);
    IParam<T>* param = _imp->FindTyped<T>(name);
    return param ? param->SetValue(value) : false;
}

bool ParamBlock::AddListenerChangeValue(const ParamChangeDelegate& listener)
{
    ScopedMutex hold(_imp->lock);
    _imp->listeners.insert(listener);
    return true;
}

bool ParamBlock::RemoveListenerChangeValue(const ParamChangeDelegate& listener)
{
    ScopedMutex hold(_imp->lock);
    _imp->listeners.erase(listener);
    return true;
}

bool ParamBlock::VisitParams(const ParamVisitDelegate& visitor) const
{
    ScopedMutex hold(_imp->lock);
    // Walks the map itself, under the lock. A parameter the visitor adds on this thread is visited
    // too if its name sorts after the current one.
    for (const auto& entry : _imp->params) {
        if (!visitor(entry.first, entry.second))
            return false;
    }
    return true;
}

// The template bodies are only in this source file, so other files can link just the types
// instantiated here.
#define CORVANE_PARAM_BLOCK_INSTANTIATE(T)                                                         \
    template bool ParamBlock::AddParam<T>(const std::string&, const T&, const T&, const T&);       \
    template bool ParamBlock::AddParam<T>(const std::string&, const T&);                           \
    template IParam<T>* ParamBlock::GetParam<T>(const std::string&) const;                         \
    template T ParamBlock::GetValue<T>(const std::string&) const;                                  \
    template bool ParamBlock::SetValue<T>(const std::string&, const T&);

CORVANE_PARAM_BLOCK_INSTANTIATE(int)
CORVANE_PARAM_BLOCK_INSTANTIATE(float)
CORVANE_PARAM_BLOCK_INSTANTIATE(bool)
CORVANE_PARAM_BLOCK_INSTANTIATE(std::string)

#undef CORVANE_PARAM_BLOCK_INSTANTIATE

}
