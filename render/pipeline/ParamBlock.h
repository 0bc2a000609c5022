#pragma once

#include "render/pipeline/IParam.h"

#include <string>

namespace Corvane::Render {

class ParamBlockImp;

// The named settings an image operator (a tone map, a pixel filter) shows to the outside, so that
// the server can list, read and write them without knowing the operator. Parameters are int,
// float or bool with a closed range, or strings without one; they are added once by the owner and
// live as long as the block.
//
// One recursive lock serialises the block and all its parameters. Listeners run on the setting
// thread with that lock held: they may read and set values of the same block but must not wait
// for another thread that uses it.
//
// The templates are instantiated for T = int, float, bool and std::string.
class ParamBlock
{
public:
    ParamBlock();
    ~ParamBlock();
    ParamBlock(const ParamBlock&) = delete;
    ParamBlock& operator=(const ParamBlock&) = delete;

    // Null when memory runs out.
    static ParamBlock* CreateParamBlock();
    void DeleteThis();

    // A ranged parameter. The initial value is clamped into the range like every later one.
    // False, changing nothing, for a name already present, a NaN bound or value, and for strings.
    template <typename T>
    bool AddParam(const std::string& name, const T& minimum, const T& maximum, const T& value);
    // A parameter with the whole range of its type; a string parameter has no range.
    template <typename T>
    bool AddParam(const std::string& name, const T& value);

    // Null when the name is missing or holds another type.
    template <typename T>
    IParam<T>* GetParam(const std::string& name) const;
    IParamBase* GetParamBase(const std::string& name) const;

    // T's zero (0, 0.0, false, "") when the name is missing or holds another type.
    template <typename T>
    T GetValue(const std::string& name) const;
    // False, changing nothing, when the name is missing or holds another type.
    template <typename T>
    bool SetValue(const std::string& name, const T& value);

    // String literals name string parameters.
    bool AddParam(const std::string& name, const char* value) { return AddParam<std::string>(name, value); }
    bool SetValue(const std::string& name, const char* value) { return SetValue<std::string>(name, value); }

    // Block-wide listeners hear every parameter's change, after the parameter's own listeners
    // that order before the block's relay.
    bool AddListenerChangeValue(const ParamChangeDelegate& listener);
    bool RemoveListenerChangeValue(const ParamChangeDelegate& listener);

    // Visits in byte-wise name order until the visitor answers false; answers the last answer
    // (true for an empty block).
    bool VisitParams(const ParamVisitDelegate& visitor) const;

private:
    ParamBlockImp* _imp;
};

}
