#pragma once

#include "core/FastDelegate.h"

#include <string>

namespace Corvane::Render {

class IParamBase;

// Told the parameter whose value was just set; answering false stops the listeners after it.
using ParamChangeDelegate = fastdelegate::FastDelegate1<IParamBase*, bool>;
// Told each parameter's name and the parameter; answering false ends the visit.
using ParamVisitDelegate = fastdelegate::FastDelegate2<const std::string&, IParamBase*, bool>;

// One named setting of a ParamBlock. Every operation runs under the owning block's lock, so a
// parameter may be read and set from any thread.
class IParamBase
{
public:
    virtual ~IParamBase() = default;
    virtual std::string GetName() = 0;
    // "int", "float", "bool" or "string".
    virtual std::string GetTypeName() = 0;
    // False only for strings.
    virtual bool HasRange() = 0;
    // A listener set holds each delegate once, called in delegate order.
    virtual bool AddListenerChangeValue(const ParamChangeDelegate& listener) = 0;
    virtual bool RemoveListenerChangeValue(const ParamChangeDelegate& listener) = 0;
};

// A parameter holding a T (int, float, bool or std::string).
template <typename T>
class IParam : public IParamBase
{
public:
    // False, writing nothing, for a parameter without a range.
    virtual bool GetRange(T& minimum, T& maximum) = 0;
    virtual T GetValue() = 0;
    // Clamps into the range, stores, then tells the listeners. False (nothing stored) for a NaN.
    virtual bool SetValue(const T& value) = 0;
};

}
