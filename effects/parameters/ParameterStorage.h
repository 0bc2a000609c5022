/*
 * Keeps an array of T in a host value object and tells listeners about changes. Init creates the
 * value object; before that and after Shutdown the length reads as 0, and reads, writes and
 * uploads fail. A write goes to the value object first, and the listeners fire only if it was
 * accepted. Apply hands the whole array to UploadUniform in one call.
 */
#pragma once

#include "effects/parameters/IStorage.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/parameters/UniformUpload.h"
#include "effects/parameters/Value.h"

namespace Corvane::Effects {

class IMgrEffects;

// The storage over a host value array: the element forms of T, the two listener sets and the
// upload as a uniform.
template <typename T, template <typename> class V = Value>
class ParameterStorage : public IStorage
{
public:
    ParameterStorage() = default;
    ~ParameterStorage() override
    {
        delete _value;
        _listenersChangeValue.Clear();
        _listenersChangeLength.Clear();
    }
    ParameterStorage(const ParameterStorage&) = delete;
    ParameterStorage& operator=(const ParameterStorage&) = delete;

    // Answers whether a value array was made: a storage without one could hold nothing, and its
    // owner must not go on as if it did.
    bool Init(IMgrEffects* mgr, int length, bool resizable)
    {
        _mgr = mgr;
        // A repeated Init drops the old array with its contents. If the new one cannot be made,
        // the storage is left with none, but the listeners stay registered.
        delete _value;
        _value = CreateValue(mgr, ValueTraits<T>::kType, length, resizable);
        return _value != nullptr;
    }

    virtual bool Shutdown()
    {
        // The listener sets are left alone here and are cleared only by the destructor, so a later
        // Init goes on serving the same listeners.
        delete _value;
        _value = nullptr;
        _mgr = nullptr;
        return true;
    }

    bool SetLength(int length) override
    {
        if (!_value || !_value->SetLength(length))
            return false;
        // The new length is already in force at this point, so a false answer from here comes from
        // the listeners and nothing is rolled back.
        return _listenersChangeLength.Fire(length);
    }
    int GetLength() override { return _value ? _value->GetLength() : 0; }

    bool Apply(IBKPrimitive* primitive, IBKProgram*, const std::string& name, int location) override
    {
        if (!_value || !primitive)
            return false;
        return UploadUniform(primitive, name, location, _Typed()->GetData(), _value->GetLength());
    }

    bool AddListenerChangeValue(ListenerChangeValue& delegate) override { return _listenersChangeValue.Add(delegate); }
    bool RemoveListenerChangeValue(ListenerChangeValue& delegate) override { return _listenersChangeValue.Remove(delegate); }
    bool AddListenerChangeLength(ListenerChangeLength& delegate) override { return _listenersChangeLength.Add(delegate); }
    bool RemoveListenerChangeLength(ListenerChangeLength& delegate) override { return _listenersChangeLength.Remove(delegate); }
    IValue* GetValue() override { return _value; }

    using IStorage::Get;
    using IStorage::Set;

    bool Set(const T* values, int count) override
    {
        if (!_value || !_Typed()->SetArray(values, count))
            return false;
        // Fires once for the whole array, whatever the count.
        return _listenersChangeValue.Fire();
    }
    bool Set(const T& value, int index) override
    {
        if (!_value || !_Typed()->Set(value, index))
            return false;
        return _listenersChangeValue.Fire();
    }
    bool Get(T& out, int index) override
    {
        // Get on the value object returns the element itself and has no way to report a bad index,
        // so the range is checked first. With length 3, indices 0 to 2 pass.
        if (!_value || index < 0 || index >= _value->GetLength())
            return false;
        out = _Typed()->Get(index);
        return true;
    }

protected:
    // The cast is unchecked. It holds because Init requests the type that belongs to T, and V must
    // name the template of the objects CreateValue makes.
    V<T>* _Typed() const { return static_cast<V<T>*>(_value); }

    IMgrEffects* _mgr = nullptr;
    IValue* _value = nullptr;
    ListenerSet<ListenerChangeValue> _listenersChangeValue;
    ListenerSet<ListenerChangeLength> _listenersChangeLength;
};

}
