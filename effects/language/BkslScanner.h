#pragma once

#include "effects/language/IParser.h"

#include <string>

namespace Corvane::Effects {

// Push scanner of the shading language: longest-match recognition over bytes, every token handed
// to the receiver as soon as it is complete, every newline reported. It points into the caller's
// text, which must stay unchanged until Scan returns.
class BkslScanner
{
public:
    BkslScanner() = default;

    bool Init(IParser* receiver, const std::string& text, int firstLine);
    // False when there was nothing left to scan, or when the scan stopped at a byte that cannot
    // begin a token (HasFailed then tells the two apart).
    bool Scan();
    void Shutdown() {}

    bool HasFailed() const { return _state == 0 && _position != nullptr; }
    // The byte at which a failed scan stopped; the end of input otherwise.
    const char* GetPosition() const { return _position; }
    int GetLine() const { return _line; }

private:
    enum Match : int
    {
        kMatch_None = 0,
        kMatch_Keyword,
        kMatch_Identifier,
        kMatch_Bool,
        kMatch_Decimal,
        kMatch_Octal,
        kMatch_Hexadecimal,
        kMatch_Float,
        kMatch_Skip,
    };

    enum State : int
    {
        kState_Failed = 0,
        kState_Start = 1,
    };

    void _NewLine(const char* newline);
    // Finds the longest token at the token start; sets the token end and the pending match
    // (plus the keyword code or bool value). False when no token can begin there.
    bool _Match();
    void _MatchNumber();
    void _Emit();
    LocationRange _Range() const;

    IParser* _receiver = nullptr;
    const char* _tokenStart = nullptr;
    const char* _tokenEnd = nullptr;
    int _pending = kMatch_None;
    int _state = kState_Failed;
    const char* _position = nullptr;
    const char* _bufferEnd = nullptr;
    const char* _endOfInput = nullptr;
    const char* _lineStart = nullptr;
    int _line = 0;
    int _keyword = 0;
};

}
