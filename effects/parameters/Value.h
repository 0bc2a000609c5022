#pragma once

#include "core/IMgrConsole.h"
#include "effects/parameters/IValue.h"
#include "effects/parameters/ValueTraits.h"

#include <algorithm>
#include <sstream>

namespace Corvane::Effects {

// A value array in host memory. Elements sit contiguously in their own layout, so whole runs go
// to the runtime's uniform calls without conversion.
template <typename T>
class Value : public IValue
{
public:
    Value(int length, bool resizable, const T& defaultValue) : _resizable(resizable), _defaultValue(defaultValue)
    {
        _Resize(std::max(length, 0));
    }
    ~Value() override { delete[] _data; }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    TypeSpecifier GetTypeSpecifier() override { return ValueTraits<T>::kType; }
    const char* GetTypeName() const override { return ValueTraits<T>::Name_(); }
    int GetLength() const override { return _length; }
    bool IsResizable() const override { return _resizable; }

    // An index outside the array answers the default element rather than reading past it.
    T Get(int index = 0) const { return _IsIndex(index) ? _data[index] : _defaultValue; }
    T* GetData() { return _data; }
    const T* GetData() const { return _data; }

    bool Set(const T& value, int index)
    {
        if (!_IsIndex(index))
        {
            GetMgrConsole()->Debug("Value::Set Index Out of Bounds\n");
            return false;
        }
        _data[index] = value;
        return true;
    }

    // A count below the length updates the front and leaves the rest alone.
    bool SetArray(const T* values, int count)
    {
        if (count > _length || count < 0)
        {
            GetMgrConsole()->Debug("Value::SetArray Array Out of Bounds\n");
            return false;
        }
        if (count > 0 && !values)
            return false;
        for (int i = 0; i < count; ++i)
            _data[i] = values[i];
        return true;
    }

    bool SetLength(int length) override
    {
        if (!_resizable)
        {
            GetMgrConsole()->Debug("Value::SetLength Not Resizable\n");
            return false;
        }
        if (length < 0)
            return false;
        _Resize(length);
        return true;
    }

    bool GetValueAsString(std::string& out, int index) override
    {
        if (!_IsIndex(index))
        {
            GetMgrConsole()->Debug("Value<T>::GetValueAsString Index Out of Bounds\n");
            return false;
        }
        std::ostringstream stream;
        ValueTraits<T>::Write(stream, _data[index]);
        out = stream.str();
        return true;
    }
    bool GetValueAsString(std::string& out) override { return GetValueAsString(out, 0); }

protected:
    // Keeps the first min(old, new) elements and fills every added one with the default.
    void _Resize(int length)
    {
        const size_t count = static_cast<size_t>(length);
        T* data = new T[count];
        size_t kept = 0;
        if (_data)
        {
            kept = std::min(count, static_cast<size_t>(_length));
            for (T *from = _data, *to = data; to != data + kept; ++from, ++to)
                *to = *from;
            delete[] _data;
        }
        for (T* to = data + kept; to < data + count; ++to)
            *to = _defaultValue;
        _length = length;
        _data = data;
    }

    bool _IsIndex(int index) const { return index >= 0 && index < _length; }

    T* _data = nullptr;
    bool _resizable;
    int _length = 0;
    T _defaultValue;
};

}
