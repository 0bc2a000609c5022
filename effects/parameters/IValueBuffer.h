#pragma once

#include "effects/parameters/IValue.h"

namespace Corvane {
class IBKBuffer;
}

namespace Corvane::Effects {

class IMgrEffects;

// A value array kept in a runtime buffer that a compiled program reads as a uniform block.
class IValueBuffer : public IValue
{
public:
    // Null when the buffer could not be made.
    virtual IBKBuffer* GetBuffer() const = 0;
};

// A buffer array of nValues elements for a declared type, in the effects manager's context; null
// for a type without a buffer value, without a manager or context, or for a negative count.
IValueBuffer* CreateValueBuffer(IMgrEffects* effects, TypeSpecifier type, int nValues, bool resizable);

}
