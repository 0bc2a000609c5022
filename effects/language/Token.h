#pragma once

#include "effects/language/LocationRange.h"

#include <cstdint>

namespace Corvane::Effects {
class String;
}

// The value that travels with one token through the parse engine. Deliberately a plain value at
// global scope: the engine copies it in and out of its stack.
struct Token
{
    union
    {
        Corvane::Effects::String* string; // IDENTIFIER, and FLOATCONSTANT with its source text
        int32_t integer;                  // INTCONSTANT
        bool boolean;                     // BOOLCONSTANT
        int64_t raw;                      // 0 for every other token
    } value;
    LocationRange range;
};
