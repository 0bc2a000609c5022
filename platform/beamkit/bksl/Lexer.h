#pragma once

// Tokens of BKSL. The storage words (uniform, varying, rayattribute, the multi-word varyings...)
// and the precision words are not keywords: they only act as qualifiers where a declaration can
// start, so shading code may still use them as ordinary names.

#include "bksl/Diagnostics.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace beamkit::bksl {

enum class Tok : uint8_t {
    End,
    Ident,
    IntConst,
    FloatConst,
    BoolConst,
    // keywords
    KwConst, KwStatic, KwIn, KwOut, KwInOut, KwStruct,
    KwIf, KwElse, KwWhile, KwDo, KwFor, KwBreak, KwContinue, KwReturn,
    KwVoid,
    KwFloat, KwInt, KwBool,
    KwVec2, KwVec3, KwVec4, KwBVec2, KwBVec3, KwBVec4, KwIVec2, KwIVec3, KwIVec4,
    KwMat2, KwMat3, KwMat4,
    KwSampler2D, KwSampler3D, KwSamplerCube, KwPrimitive,
    // punctuation
    LParen, RParen, LBracket, RBracket, LBrace, RBrace, Dot, Comma, Semicolon, Question, Colon,
    Assign, AddAssign, SubAssign, MulAssign, DivAssign, ModAssign, ShlAssign, ShrAssign,
    AndAssign, XorAssign, OrAssign,
    Plus, Minus, Star, Slash, Percent, Shl, Shr, Amp, Caret, Pipe, AmpAmp, CaretCaret, PipePipe,
    Bang, Tilde, Less, Greater, LessEqual, GreaterEqual, EqualEqual, NotEqual, PlusPlus, MinusMinus,
};

struct Token {
    Tok kind = Tok::End;
    int line = 1;
    std::string_view text;
    int32_t intValue = 0;
    double floatValue = 0.0;
};

// Splits the whole text into tokens (ending with Tok::End). Bad bytes, unterminated comments
// and malformed numbers are reported and skipped so that parsing can go on.
std::vector<Token> Tokenize(std::string_view source, Diagnostics& diag);

bool IsTypeKeyword(Tok t);
std::string_view TokenSpelling(const Token& t);

}
