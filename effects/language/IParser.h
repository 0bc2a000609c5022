#pragma once

#include "effects/language/LocationRange.h"

namespace Corvane::Effects {

// Receiver of the scanner's tokens: each token is handed over the moment it is recognised.
// Texts are pointers into the scanned text and are not terminated.
class IParser
{
public:
    virtual void ParseConstantBool(const LocationRange& range, bool value) = 0;
    virtual bool ParseConstantInt(const LocationRange& range, long value) = 0;
    virtual bool ParseConstantFloat(const LocationRange& range, const char* text, int length) = 0;
    virtual bool ParseKeyword(const LocationRange& range, int tokenCode) = 0;
    virtual bool ParseIdentifier(const LocationRange& range, const char* text, int length) = 0;
    virtual bool NewLine() = 0;

protected:
    ~IParser() = default;
};

}
