#pragma once

#include "effects/language/SyntaxEnumerations.h"

#include <string>

namespace Corvane::Effects {

// A typed run of values of one shading-language value type, in host memory or in a runtime
// buffer. Owners delete it through this interface.
class IValue
{
public:
    virtual ~IValue() = default;

    virtual TypeSpecifier GetTypeSpecifier() = 0;
    // A static text naming the element type.
    virtual const char* GetTypeName() const = 0;
    virtual int GetLength() const = 0;
    virtual bool SetLength(int length) = 0;
    virtual bool IsResizable() const = 0;
    // Replaces out with the text of element index; leaves it alone on failure.
    virtual bool GetValueAsString(std::string& out, int index) = 0;
    virtual bool GetValueAsString(std::string& out) = 0;
};

class IMgrEffects;

// A host array of nValues elements of the value type of a declared type, each holding that type's
// default; null for types without a value type. The caller owns the result.
IValue* CreateValue(IMgrEffects* effects, TypeSpecifier type, int nValues, bool resizable);

}
