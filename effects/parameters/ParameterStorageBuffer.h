/*
 * Keeps an array of T in a runtime buffer and binds that buffer to a primitive. The work is split
 * over two templates: ParameterStorageBuffer holds the buffer value and fires the listeners, and
 * ParameterStorageApplyBuffer is layered on top and adds Apply, using the _value and _owner of its
 * base. Init has to run first, because it supplies both. The owner must outlive the use of Apply,
 * since its name is asked for again on each call.
 */
#pragma once

#include "beamkit_wrapper/IBKPrimitive.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/IStorage.h"
#include "effects/parameters/ListenerSet.h"
#include "effects/parameters/ValueBuffer.h"

namespace Corvane::Effects {

class IMgrEffects;

// The storage of an array parameter over a runtime buffer. Range checks, messages and uploads of
// element writes are the buffer value's; this layer adds the listener firing. Owner is the class
// of the owning parameter, which names the uniform block.
template <typename Owner, typename T>
class ParameterStorageBuffer : public IStorage
{
public:
    ParameterStorageBuffer() = default;
    ~ParameterStorageBuffer() override
    {
        delete _value;
        _value = nullptr;
        _listenersChangeValue.Clear();
        _listenersChangeLength.Clear();
        _owner = nullptr;
        _mgr = nullptr;
    }
    ParameterStorageBuffer(const ParameterStorageBuffer&) = delete;
    ParameterStorageBuffer& operator=(const ParameterStorageBuffer&) = delete;

    bool Init(IMgrEffects* mgr, Owner* owner, int length, bool resizable)
    {
        _mgr = mgr;
        _owner = owner;
        // The old buffer value goes before the new one is made, so a failed repeat of Init leaves
        // the storage empty, with length 0, and not with its former contents.
        delete _value;
        _value = CreateValueBuffer(mgr, ValueTraits<T>::kType, length, resizable);
        return _value != nullptr;
    }

    bool SetLength(int length) override
    {
        if (!_value || !_value->SetLength(length))
            return false;
        // Reached only once the buffer value has taken the length. The result is then that of the
        // listeners, and the length stays changed even if it is false.
        return _listenersChangeLength.Fire(length);
    }
    int GetLength() override { return _value ? _value->GetLength() : 0; }

    bool AddListenerChangeValue(ListenerChangeValue& delegate) override { return _listenersChangeValue.Add(delegate); }
    bool RemoveListenerChangeValue(ListenerChangeValue& delegate) override { return _listenersChangeValue.Remove(delegate); }
    bool AddListenerChangeLength(ListenerChangeLength& delegate) override { return _listenersChangeLength.Add(delegate); }
    bool RemoveListenerChangeLength(ListenerChangeLength& delegate) override { return _listenersChangeLength.Remove(delegate); }
    IValue* GetValue() override { return _value; }

    using IStorage::Get;
    using IStorage::Set;

    bool Set(const T& value, int index) override
    {
        if (!_value || !_Typed()->Set(value, index))
            return false;
        // As with the length, false from here means a listener's refusal; the element has been
        // written.
        return _listenersChangeValue.Fire();
    }
    bool Set(const T* values, int count) override
    {
        if (!_value || !_Typed()->SetArray(values, count))
            return false;
        return _listenersChangeValue.Fire();
    }
    bool Get(T& out, int index) override
    {
        // A value object may exist without a runtime buffer behind it, so the buffer is checked as
        // well as the index before the element is read.
        if (!_value || !_value->GetBuffer() || index < 0 || index >= _value->GetLength())
            return false;
        out = _Typed()->Get(index);
        return true;
    }

protected:
    // Unchecked cast that relies on Init having requested the element type belonging to T.
    ValueBuffer<T>* _Typed() const { return static_cast<ValueBuffer<T>*>(_value); }

    IMgrEffects* _mgr = nullptr;
    // Not owned; the destructor only forgets it.
    Owner* _owner = nullptr;
    IValueBuffer* _value = nullptr;
    ListenerSet<ListenerChangeValue> _listenersChangeValue;
    ListenerSet<ListenerChangeLength> _listenersChangeLength;
};

// Binds the buffer to the primitive as the uniform block named by the owner's mangled name; the
// name and program arguments play no part.
template <typename Base>
class ParameterStorageApplyBuffer : public Base
{
public:
    bool Apply(IBKPrimitive* primitive, IBKProgram*, const std::string&, int location) override
    {
        // Base is a template parameter, so its members are found only through this->; a plain
        // _value would not compile.
        IBKBuffer* buffer = this->_value ? this->_value->GetBuffer() : nullptr;
        const std::string block = this->_owner ? this->_owner->GetNameMangled() : std::string();
        if (!buffer)
        {
            // Without a buffer there is nothing to bind. That is logged but counts as success,
            // unlike a null primitive or a refused binding below, which fail the call.
            GetMgrConsole()->Debug("ParameterStorageApplyBuffer::Apply: Set Uniform Block impossible (%s) (NULL buffer)\n",
                                   block.c_str());
            return true;
        }
        if (!primitive || !primitive->SetUniformBlock(block, location, buffer))
        {
            GetMgrConsole()->Debug("ParameterStorageApplyBuffer::Apply: Set Uniform Block failed (%s)\n", block.c_str());
            return false;
        }
        return true;
    }
};

}
