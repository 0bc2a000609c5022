/*
 * Cuts shading-language text into tokens and pushes them to a receiver. Init points the scanner at
 * the text, and Scan then walks it once: it steps over blanks and newlines itself, lets _Match
 * classify what starts at the current byte, has _Emit turn the result into a receiver call, and
 * moves on to the token's end. These steps talk through shared members: _tokenStart and _tokenEnd
 * bound the token, _pending holds its kind and _keyword its code or bool value. Keyword lookup
 * uses per-letter ranges worked out at compile time.
 */
#include "effects/language/BkslScanner.h"

#include "effects/language/TokenCode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace Corvane::Effects {

namespace {

struct Keyword
{
    std::string_view spelling;
    int code;
};

// Sorted by spelling, so that the keywords of one first letter stand together; "true" and
// "false" are handled apart.
constexpr Keyword kKeywords[] = {
    {"bool", kToken_Bool},
    {"break", kToken_Break},
    {"bvec2", kToken_BVec2},
    {"bvec3", kToken_BVec3},
    {"bvec4", kToken_BVec4},
    {"class", kToken_Class},
    {"const", kToken_Const},
    {"continue", kToken_Continue},
    {"coord", kToken_Coord},
    {"do", kToken_Do},
    {"else", kToken_Else},
    {"float", kToken_Float},
    {"for", kToken_For},
    {"if", kToken_If},
    {"in", kToken_In},
    {"inout", kToken_InOut},
    {"input", kToken_Input},
    {"int", kToken_Int},
    {"interface", kToken_Interface},
    {"ivec2", kToken_IVec2},
    {"ivec3", kToken_IVec3},
    {"ivec4", kToken_IVec4},
    {"mat2", kToken_Mat2},
    {"mat3", kToken_Mat3},
    {"mat4", kToken_Mat4},
    {"normal", kToken_Normal},
    {"out", kToken_Out},
    {"output", kToken_Output},
    {"primitive", kToken_Primitive},
    {"return", kToken_Return},
    {"sampler2D", kToken_Sampler2D},
    {"sampler3D", kToken_Sampler3D},
    {"samplerCube", kToken_SamplerCube},
    {"static", kToken_Static},
    {"struct", kToken_Struct},
    {"tangent", kToken_Tangent},
    {"vec2", kToken_Vec2},
    {"vec3", kToken_Vec3},
    {"vec4", kToken_Vec4},
    {"void", kToken_Void},
    {"while", kToken_While},
};

// MakeLetterSpans keeps one range per first letter, so a keyword out of order would stretch its
// letter's range across keywords of other letters.
static_assert(std::is_sorted(std::begin(kKeywords), std::end(kKeywords),
                             [](const Keyword& a, const Keyword& b) { return a.spelling < b.spelling; }));

// Where the keywords of each first letter stand in the sorted table: most identifiers are ruled
// out by their first letter or their length, and the rest are compared with a handful of
// keywords at most instead of a search over all of them.
struct LetterSpan
{
    // Half-open range of indices into kKeywords; begin == end means no keyword has that letter.
    // The byte type limits the table to 255 entries.
    uint8_t begin;
    uint8_t end;
};

// The first keyword of a letter sets begin, and each one pushes end to just past itself. The five
// b words stand at 0 to 4, so 'b' gets begin 0 and end 5; "class" then opens 'c' at 5. Letters
// without keywords keep the zeroed, empty range.
constexpr std::array<LetterSpan, 26> MakeLetterSpans()
{
    std::array<LetterSpan, 26> spans{};
    for (size_t i = 0; i < std::size(kKeywords); ++i)
    {
        LetterSpan& span = spans[static_cast<size_t>(kKeywords[i].spelling[0] - 'a')];
        if (span.begin == span.end)
            span.begin = static_cast<uint8_t>(i);
        span.end = static_cast<uint8_t>(i + 1);
    }
    return spans;
}

constexpr std::array<LetterSpan, 26> kLetterSpans = MakeLetterSpans();

constexpr size_t kLongestKeyword = std::max_element(std::begin(kKeywords), std::end(kKeywords),
                                                    [](const Keyword& a, const Keyword& b) {
                                                        return a.spelling.size() < b.spelling.size();
                                                    })->spelling.size();

static_assert(std::all_of(std::begin(kKeywords), std::end(kKeywords),
                          [](const Keyword& k) { return k.spelling[0] >= 'a' && k.spelling[0] <= 'z'; }));

// Answers 0 for a word that is no keyword, which _Match takes as an identifier, so a keyword must
// not have code 0. For "input" it walks the 'i' range from index 13 and stops at its fourth entry.
int FindKeyword(std::string_view word)
{
    // The letter test guards the index below: a word may also start with a capital or an
    // underscore, which lie outside the 26 ranges.
    if (word.empty() || word.size() > kLongestKeyword || word[0] < 'a' || word[0] > 'z')
        return 0;
    const LetterSpan span = kLetterSpans[static_cast<size_t>(word[0] - 'a')];
    for (size_t i = span.begin; i < span.end; ++i)
    {
        if (kKeywords[i].spelling == word)
            return kKeywords[i].code;
    }
    return 0;
}

bool IsLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(unsigned char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsIdentifierChar(unsigned char c)
{
    return IsLetter(c) || IsDigit(c) || c == '_';
}

// The C library's unsigned conversion as the language defines its literals: 32 bits, saturating
// at the largest value, and no wrap-around however long the digit run is.
int32_t ConvertInteger(const char* begin, const char* end, int base)
{
    constexpr uint64_t kMax = 0xFFFFFFFFu;
    uint64_t value = 0;
    for (const char* p = begin; p < end; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        uint64_t digit;
        if (IsDigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            digit = c - 'A' + 10;
        // Checking the limit after every digit means value fits 32 bits before the next
        // multiplication, so this sum stays far inside 64 bits.
        value = value * base + digit;
        if (value > kMax)
            return static_cast<int32_t>(static_cast<uint32_t>(kMax));
    }
    // Values above 2147483647 come out negative, being the same 32 bits read as signed: 4294967295
    // gives -1, and so does 4294967296 through the saturation above.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}

// Resets the scan state, so a scanner that has failed or finished can be used again. firstLine
// counts the lines before the text: with 0, the first line is reported as 1.
bool BkslScanner::Init(IParser* receiver, const std::string& text, int firstLine)
{
    _receiver = receiver;
    _state = kState_Start;
    _pending = kMatch_None;
    _tokenStart = nullptr;
    _tokenEnd = nullptr;
    _position = text.data();
    _lineStart = text.data();
    _bufferEnd = text.data() + text.size();
    _endOfInput = _bufferEnd;
    _line = firstLine + 1;
    return true;
}

// Takes a pointer to the newline byte itself, which becomes column 0 of the new line, so the byte
// after it has column 1. On the first line, where Init sets the start to the text, the first byte
// has column 0.
void BkslScanner::_NewLine(const char* newline)
{
    ++_line;
    _lineStart = newline;
    _receiver->NewLine();
}

// A token does not span lines, since newlines occur only between tokens or in skipped comments, so
// one line number serves both ends. lastColumn is exclusive: "vec3" at the start of the text gets
// columns 0 to 4.
LocationRange BkslScanner::_Range() const
{
    LocationRange range = ClearedLocationRange();
    range.firstLine = _line;
    range.lastLine = _line;
    range.firstColumn = static_cast<int32_t>(_tokenStart - _lineStart);
    range.lastColumn = static_cast<int32_t>(_tokenEnd - _lineStart);
    return range;
}

// An empty text gives false at once, while a text of blanks or comments gives true without a token
// having been sent. A failure lasts until the next Init.
bool BkslScanner::Scan()
{
    if (_state == kState_Failed || !_position || _position >= _endOfInput)
        return false;
    while (_position < _endOfInput)
    {
        const unsigned char c = static_cast<unsigned char>(*_position);
        if (c == '\n')
        {
            _NewLine(_position);
            ++_position;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r')
        {
            ++_position;
            continue;
        }
        _tokenStart = _position;
        if (!_Match())
        {
            // _position stays on the offending byte for GetPosition to report; tokens before it
            // have already gone to the receiver.
            _state = kState_Failed;
            return false;
        }
        if (_pending != kMatch_Skip)
            _Emit();
        _position = _tokenEnd;
        _pending = kMatch_None;
    }
    return true;
}

bool BkslScanner::_Match()
{
    const char* p = _tokenStart;
    const char* end = _endOfInput;
    // Reading past the end gives 0, which none of the tests below accept, so lookahead needs no
    // bounds checks of its own.
    auto at = [&](const char* q) -> unsigned char { return q < end ? static_cast<unsigned char>(*q) : 0; };
    const unsigned char c = at(p);

    if (IsLetter(c) || c == '_')
    {
        const char* q = p + 1;
        while (q < end && IsIdentifierChar(static_cast<unsigned char>(*q)))
            ++q;
        _tokenEnd = q;
        const std::string_view word(p, static_cast<size_t>(q - p));
        if (word == "true" || word == "false")
        {
            _pending = kMatch_Bool;
            _keyword = word == "true";
        }
        else if ((_keyword = FindKeyword(word)) != 0)
            _pending = kMatch_Keyword;
        else
            _pending = kMatch_Identifier;
        return true;
    }
    // A dot starts a number only before a digit: ".5" is a float, while the dot in "v.x" goes on
    // to the switch.
    if (IsDigit(c) || (c == '.' && IsDigit(at(p + 1))))
    {
        _MatchNumber();
        return true;
    }

    if (c == '/' && at(p + 1) == '/')
    {
        // A line comment runs up to its newline, which is left for the main loop to count; one
        // on the last line without a newline runs to the end of the text.
        const char* q = p + 2;
        while (q < end && *q != '\n')
            ++q;
        _tokenEnd = q;
        _pending = kMatch_Skip;
        return true;
    }
    if (c == '/' && at(p + 1) == '*')
    {
        const char* q = p + 2;
        while (q < end && !(*q == '*' && q + 1 < end && q[1] == '/'))
        {
            // The main loop jumps over the whole comment, so its newlines have to be counted here,
            // or later tokens would carry too small a line.
            if (*q == '\n')
                _NewLine(q);
            ++q;
        }
        // Without a closing mark the comment takes up the rest of the text, and the scan ends
        // normally.
        _tokenEnd = q < end ? q + 2 : end;
        _pending = kMatch_Skip;
        return true;
    }

    // Operators and punctuation: the longest spelling wins.
    const unsigned char c1 = at(p + 1);
    const unsigned char c2 = at(p + 2);
    int code = 0;
    int length = 1;
    auto pick = [&](int code1, unsigned char second, int code2, int codeAssign) {
        // x, xx, x= and (for shifts) xx=
        if (c1 == second && second != 0)
        {
            // A codeAssign of 0 says the operator has no xx= form: "<<=" is one token of length 3,
            // but "&&=" gives "&&" and leaves '=' for the next round.
            if (codeAssign && c2 == '=')
            {
                code = codeAssign;
                length = 3;
            }
            else
            {
                code = code2;
                length = 2;
            }
        }
        else
            code = code1;
    };
    switch (c)
    {
    case '[': code = kToken_LeftBracket; break;
    case ']': code = kToken_RightBracket; break;
    case '{': code = kToken_LeftBrace; break;
    case '}': code = kToken_RightBrace; break;
    case '(': code = kToken_LeftParen; break;
    case ')': code = kToken_RightParen; break;
    case ':': code = kToken_Colon; break;
    case ';': code = kToken_Semicolon; break;
    case ',': code = kToken_Comma; break;
    case '.': code = kToken_Dot; break;
    case '?': code = kToken_Question; break;
    case '~': code = kToken_Tilde; break;
    case '=':
        code = c1 == '=' ? kToken_EqualEqual : kToken_Equal;
        length = c1 == '=' ? 2 : 1;
        break;
    case '!':
        code = c1 == '=' ? kToken_NotEqual : kToken_Bang;
        length = c1 == '=' ? 2 : 1;
        break;
    case '*':
        code = c1 == '=' ? kToken_MulAssign : kToken_Star;
        length = c1 == '=' ? 2 : 1;
        break;
    case '/':
        code = c1 == '=' ? kToken_DivAssign : kToken_Slash;
        length = c1 == '=' ? 2 : 1;
        break;
    case '%':
        code = c1 == '=' ? kToken_ModAssign : kToken_Percent;
        length = c1 == '=' ? 2 : 1;
        break;
    case '+':
        if (c1 == '=')
        {
            code = kToken_AddAssign;
            length = 2;
        }
        else
            pick(kToken_Plus, '+', kToken_Increment, 0);
        break;
    case '-':
        if (c1 == '=')
        {
            code = kToken_SubAssign;
            length = 2;
        }
        else
            pick(kToken_Dash, '-', kToken_Decrement, 0);
        break;
    case '<':
        if (c1 == '=')
        {
            code = kToken_LessEqual;
            length = 2;
        }
        else
            pick(kToken_Less, '<', kToken_ShiftLeft, kToken_ShiftLeftAssign);
        break;
    case '>':
        if (c1 == '=')
        {
            code = kToken_GreaterEqual;
            length = 2;
        }
        else
            pick(kToken_Greater, '>', kToken_ShiftRight, kToken_ShiftRightAssign);
        break;
    case '&':
        if (c1 == '=')
        {
            code = kToken_AndAssign;
            length = 2;
        }
        else
            pick(kToken_Ampersand, '&', kToken_AndAnd, 0);
        break;
    case '|':
        if (c1 == '=')
        {
            code = kToken_OrAssign;
            length = 2;
        }
        else
            pick(kToken_Bar, '|', kToken_OrOr, 0);
        break;
    case '^':
        if (c1 == '=')
        {
            code = kToken_XorAssign;
            length = 2;
        }
        else
            pick(kToken_Caret, '^', kToken_XorXor, 0);
        break;
    // No token starts with this byte, for example '#', '@' or a NUL, and Scan stops on it.
    default:
        return false;
    }
    _keyword = code;
    _pending = kMatch_Keyword;
    _tokenEnd = p + length;
    return true;
}

// Tries the forms in a fixed order: leading dot, hexadecimal, float with a dot, float marked by an
// exponent or 'f', octal, decimal. The order matters because a later form would accept the start
// of an earlier one: "10.5" would end as decimal 10, and "0x1F" as octal 0 followed by an
// identifier.
void BkslScanner::_MatchNumber()
{
    const char* p = _tokenStart;
    const char* end = _endOfInput;
    auto at = [&](const char* q) -> unsigned char { return q < end ? static_cast<unsigned char>(*q) : 0; };
    auto digits = [&](const char* q) {
        while (q < end && IsDigit(static_cast<unsigned char>(*q)))
            ++q;
        return q;
    };
    // An exponent needs at least one digit after its optional sign; answers its end, or null.
    auto exponent = [&](const char* q) -> const char* {
        if (at(q) != 'e' && at(q) != 'E')
            return nullptr;
        ++q;
        if (at(q) == '+' || at(q) == '-')
            ++q;
        // An 'e' without digits stays outside the number: "2e" gives the integer 2 and then the
        // identifier e.
        if (!IsDigit(at(q)))
            return nullptr;
        return digits(q);
    };
    // After the mantissa: an exponent, else an "f", else nothing.
    auto finishFloat = [&](const char* q) {
        if (const char* e = exponent(q))
            q = e;
        else if (at(q) == 'f')
            ++q;
        _tokenEnd = q;
        _pending = kMatch_Float;
    };

    if (*p == '.')
    {
        finishFloat(digits(p + 1));
        return;
    }
    if (*p == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X') && IsHexDigit(at(p + 2)))
    {
        const char* q = p + 2;
        while (q < end && IsHexDigit(static_cast<unsigned char>(*q)))
            ++q;
        _tokenEnd = q;
        _pending = kMatch_Hexadecimal;
        return;
    }
    const char* q = digits(p);
    if (at(q) == '.')
    {
        finishFloat(digits(q + 1));
        return;
    }
    if (exponent(q) || at(q) == 'f')
    {
        finishFloat(q);
        return;
    }
    if (*p == '0')
    {
        // Starts over behind the zero, because the digit run above may have taken in 8 or 9. A
        // lone "0" comes through here as well, and "017" is converted to 15.
        q = p + 1;
        while (q < end && *q >= '0' && *q <= '7')
            ++q;
        _tokenEnd = q;
        _pending = kMatch_Octal;
        return;
    }
    _tokenEnd = q;
    _pending = kMatch_Decimal;
}

// Relies on _Match having just set the token's ends and kind. The receiver's return values are not
// looked at, so a token it refuses does not stop the scan.
void BkslScanner::_Emit()
{
    const LocationRange range = _Range();
    const int length = static_cast<int>(_tokenEnd - _tokenStart);
    switch (_pending)
    {
    case kMatch_Keyword:
        _receiver->ParseKeyword(range, _keyword);
        break;
    case kMatch_Identifier:
        _receiver->ParseIdentifier(range, _tokenStart, length);
        break;
    case kMatch_Bool:
        _receiver->ParseConstantBool(range, _keyword != 0);
        break;
    case kMatch_Decimal:
        _receiver->ParseConstantInt(range, ConvertInteger(_tokenStart, _tokenEnd, 10));
        break;
    case kMatch_Octal:
        _receiver->ParseConstantInt(range, ConvertInteger(_tokenStart, _tokenEnd, 8));
        break;
    case kMatch_Hexadecimal:
        // Skips the "0x", whose x ConvertInteger would count as a digit.
        _receiver->ParseConstantInt(range, ConvertInteger(_tokenStart + 2, _tokenEnd, 16));
        break;
    case kMatch_Float:
        _receiver->ParseConstantFloat(range, _tokenStart, length);
        break;
    default:
        break;
    }
}

}
