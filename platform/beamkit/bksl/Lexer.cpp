/*
 * Turns source text into a flat vector of tokens that ends with an End token. Tokenize makes one
 * pass over the bytes, and at each position tries line ends, blanks, comments, words, numbers and
 * finally operators through MatchPunct; that order matters, since several of these start with the
 * same character. Errors go to the Diagnostics object and scanning carries on, so one run can
 * report several of them. Token texts are views into the source, which must outlive the tokens.
 */
#include "bksl/Lexer.h"

#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>

namespace beamkit::bksl {

namespace {

// Both "true" and "false" map to BoolConst; Tokenize tells them apart by their text and stores the
// value.
const std::unordered_map<std::string_view, Tok>& Keywords()
{
    static const std::unordered_map<std::string_view, Tok> table = {
        {"const", Tok::KwConst}, {"static", Tok::KwStatic}, {"in", Tok::KwIn}, {"out", Tok::KwOut},
        {"inout", Tok::KwInOut}, {"struct", Tok::KwStruct}, {"if", Tok::KwIf}, {"else", Tok::KwElse},
        {"while", Tok::KwWhile}, {"do", Tok::KwDo}, {"for", Tok::KwFor}, {"break", Tok::KwBreak},
        {"continue", Tok::KwContinue}, {"return", Tok::KwReturn}, {"void", Tok::KwVoid},
        {"float", Tok::KwFloat}, {"int", Tok::KwInt}, {"bool", Tok::KwBool},
        {"vec2", Tok::KwVec2}, {"vec3", Tok::KwVec3}, {"vec4", Tok::KwVec4},
        {"bvec2", Tok::KwBVec2}, {"bvec3", Tok::KwBVec3}, {"bvec4", Tok::KwBVec4},
        {"ivec2", Tok::KwIVec2}, {"ivec3", Tok::KwIVec3}, {"ivec4", Tok::KwIVec4},
        {"mat2", Tok::KwMat2}, {"mat3", Tok::KwMat3}, {"mat4", Tok::KwMat4},
        {"sampler2D", Tok::KwSampler2D}, {"sampler3D", Tok::KwSampler3D},
        {"samplerCube", Tok::KwSamplerCube}, {"primitive", Tok::KwPrimitive},
        {"true", Tok::BoolConst}, {"false", Tok::BoolConst},
    };
    return table;
}

// Plain ASCII ranges, independent of the locale. Bytes from 0x80 up are never part of a name and
// end up as illegal characters outside comments.
bool IsIdentStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || IsDigit(c); }
bool IsHexDigit(unsigned char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Longest match: "<<=" before "<<" before "<". Answers the token length, 0 for no operator.
int MatchPunct(std::string_view src, size_t i, Tok& kind)
{
    // Reads past the end give '\0', which matches no operator character, so the two characters of
    // lookahead need no further bounds checks.
    auto at = [&](size_t k) { return i + k < src.size() ? src[i + k] : '\0'; };
    char c0 = at(0), c1 = at(1), c2 = at(2);
    switch (c0) {
    case '(': kind = Tok::LParen; return 1;
    case ')': kind = Tok::RParen; return 1;
    case '[': kind = Tok::LBracket; return 1;
    case ']': kind = Tok::RBracket; return 1;
    case '{': kind = Tok::LBrace; return 1;
    case '}': kind = Tok::RBrace; return 1;
    case '.': kind = Tok::Dot; return 1;
    case ',': kind = Tok::Comma; return 1;
    case ';': kind = Tok::Semicolon; return 1;
    case '?': kind = Tok::Question; return 1;
    case ':': kind = Tok::Colon; return 1;
    case '~': kind = Tok::Tilde; return 1;
    case '=':
        if (c1 == '=') { kind = Tok::EqualEqual; return 2; }
        kind = Tok::Assign; return 1;
    case '!':
        if (c1 == '=') { kind = Tok::NotEqual; return 2; }
        kind = Tok::Bang; return 1;
    case '+':
        if (c1 == '+') { kind = Tok::PlusPlus; return 2; }
        if (c1 == '=') { kind = Tok::AddAssign; return 2; }
        kind = Tok::Plus; return 1;
    case '-':
        if (c1 == '-') { kind = Tok::MinusMinus; return 2; }
        if (c1 == '=') { kind = Tok::SubAssign; return 2; }
        kind = Tok::Minus; return 1;
    case '*':
        if (c1 == '=') { kind = Tok::MulAssign; return 2; }
        kind = Tok::Star; return 1;
    case '/':
        if (c1 == '=') { kind = Tok::DivAssign; return 2; }
        kind = Tok::Slash; return 1;
    case '%':
        if (c1 == '=') { kind = Tok::ModAssign; return 2; }
        kind = Tok::Percent; return 1;
    case '<':
        if (c1 == '<' && c2 == '=') { kind = Tok::ShlAssign; return 3; }
        if (c1 == '<') { kind = Tok::Shl; return 2; }
        if (c1 == '=') { kind = Tok::LessEqual; return 2; }
        kind = Tok::Less; return 1;
    case '>':
        if (c1 == '>' && c2 == '=') { kind = Tok::ShrAssign; return 3; }
        if (c1 == '>') { kind = Tok::Shr; return 2; }
        if (c1 == '=') { kind = Tok::GreaterEqual; return 2; }
        kind = Tok::Greater; return 1;
    case '&':
        if (c1 == '&') { kind = Tok::AmpAmp; return 2; }
        if (c1 == '=') { kind = Tok::AndAssign; return 2; }
        kind = Tok::Amp; return 1;
    case '^':
        if (c1 == '^') { kind = Tok::CaretCaret; return 2; }
        if (c1 == '=') { kind = Tok::XorAssign; return 2; }
        kind = Tok::Caret; return 1;
    case '|':
        if (c1 == '|') { kind = Tok::PipePipe; return 2; }
        if (c1 == '=') { kind = Tok::OrAssign; return 2; }
        kind = Tok::Pipe; return 1;
    default:
        // kind stays untouched here, and Tokenize takes the 0 as an illegal character.
        return 0;
    }
}

// Sources come from hosts with any line-end convention: LF, CRLF and a lone CR each end one
// line. The length of the line end at i, 0 when there is none.
size_t LineEnd(std::string_view src, size_t i)
{
    // i must be inside src. CRLF counts as one line end of length 2, whereas LF followed by CR
    // counts as two.
    if (src[i] == '\n')
        return 1;
    if (src[i] != '\r')
        return 0;
    return i + 1 < src.size() && src[i + 1] == '\n' ? 2 : 1;
}

}

bool IsTypeKeyword(Tok t)
{
    // A range test on the order of Tok: an enumerator placed between KwFloat and KwPrimitive
    // counts as a type. KwVoid needs its own check wherever void is allowed, unless it lies inside
    // that range.
    return t >= Tok::KwFloat && t <= Tok::KwPrimitive;
}

std::string_view TokenSpelling(const Token& t)
{
    if (t.kind == Tok::End)
        return "end of input";
    return t.text;
}

std::vector<Token> Tokenize(std::string_view src, Diagnostics& diag)
{
    std::vector<Token> out;
    // A rough guess of one token per four bytes to save reallocations: 4000 bytes reserve 1016
    // tokens. Denser text still works, as the vector grows.
    out.reserve(src.size() / 4 + 16);
    const auto& keywords = Keywords();
    size_t i = 0;
    const size_t n = src.size();
    int line = 1;
    int badLine = 0; // one "illegal character" message per line is enough
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        if (const size_t end = LineEnd(src, i)) {
            ++line;
            i += end;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
            ++i;
            continue;
        }
        // Comments are tested before MatchPunct, which would otherwise read "//" as two Slash
        // tokens.
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            // Stops in front of the line end and leaves it to the top of the loop, so the line is
            // counted once. A backslash at the end does not continue the comment.
            while (i < n && src[i] != '\n' && src[i] != '\r')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            // The error names the line where the comment opened, because line moves on while its
            // end is searched.
            int startLine = line;
            i += 2;
            bool closed = false;
            while (i < n) {
                if (src[i] == '*' && i + 1 < n && src[i + 1] == '/') {
                    i += 2;
                    closed = true;
                    break;
                }
                // Line ends inside the comment must count too, or the tokens after it would carry
                // wrong line numbers.
                if (const size_t end = LineEnd(src, i)) {
                    ++line;
                    i += end;
                    continue;
                }
                ++i;
            }
            if (!closed)
                diag.Error(startLine, "'/*' : unterminated comment");
            continue;
        }
        Token tok;
        tok.line = line;
        size_t start = i;
        if (IsIdentStart(c)) {
            // Takes the whole word before the lookup, so "iffy" is an identifier and not the
            // keyword "if" with a rest.
            while (i < n && IsIdentChar(static_cast<unsigned char>(src[i])))
                ++i;
            tok.text = src.substr(start, i - start);
            auto it = keywords.find(tok.text);
            if (it == keywords.end()) {
                tok.kind = Tok::Ident;
            } else {
                tok.kind = it->second;
                if (tok.kind == Tok::BoolConst)
                    tok.intValue = tok.text == "true";
            }
            out.push_back(tok);
            continue;
        }
        // A dot followed by a digit starts a number, so ".5" is one float; any other dot is left
        // to MatchPunct.
        if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(static_cast<unsigned char>(src[i + 1])))) {
            bool isFloat = false;
            bool hex = false;
            // Needs a hex digit after the x. Without one, "0xg" is read as the integer 0 followed
            // by the identifier "xg".
            if (c == '0' && i + 1 < n && (src[i + 1] == 'x' || src[i + 1] == 'X') && i + 2 < n
                && IsHexDigit(static_cast<unsigned char>(src[i + 2]))) {
                hex = true;
                i += 2;
                while (i < n && IsHexDigit(static_cast<unsigned char>(src[i])))
                    ++i;
            } else {
                while (i < n && IsDigit(static_cast<unsigned char>(src[i])))
                    ++i;
                // Digits after the point are optional, so "1." is a float as well.
                if (i < n && src[i] == '.') {
                    isFloat = true;
                    ++i;
                    while (i < n && IsDigit(static_cast<unsigned char>(src[i])))
                        ++i;
                }
                if (i < n && (src[i] == 'e' || src[i] == 'E')) {
                    // j looks ahead and i moves only once a digit of the exponent is found. So
                    // "1e-3" is one float, while "1e" becomes the integer 1 and the identifier
                    // "e".
                    size_t j = i + 1;
                    if (j < n && (src[j] == '+' || src[j] == '-'))
                        ++j;
                    if (j < n && IsDigit(static_cast<unsigned char>(src[j]))) {
                        isFloat = true;
                        i = j;
                        while (i < n && IsDigit(static_cast<unsigned char>(src[i])))
                            ++i;
                    }
                }
            }
            // Marks the end of the digits without the suffix: in "2.5f" the conversion sees "2.5",
            // while the token's text keeps the f. The suffix alone makes a float, so "1f" is one.
            size_t numberEnd = i;
            if (!hex && i < n && (src[i] == 'f' || src[i] == 'F')) {
                isFloat = true;
                ++i;
            }
            tok.text = src.substr(start, i - start);
            if (isFloat) {
                tok.kind = Tok::FloatConst;
                double v = 0.0;
                auto r = std::from_chars(src.data() + start, src.data() + numberEnd, v);
                // from_chars leaves v unchanged when the value is out of range, so a second
                // conversion supplies the result.
                if (r.ec == std::errc::result_out_of_range) {
                    // Too large for a double becomes infinity, too small zero, as C does.
                    v = std::strtod(std::string(src.substr(start, numberEnd - start)).c_str(), nullptr);
                }
                tok.floatValue = v;
            } else {
                tok.kind = Tok::IntConst;
                std::string_view digits = src.substr(start, numberEnd - start);
                // A leading 0 with more digits means octal: "017" is 1 * 8 + 7 = 15. A lone "0"
                // stays decimal, and floats do not come here, so "010.5" is 10.5.
                int base = 10;
                if (hex) {
                    base = 16;
                    digits.remove_prefix(2);
                } else if (digits.size() > 1 && digits[0] == '0') {
                    base = 8;
                }
                uint64_t value = 0;
                bool overflow = false;
                bool badDigit = false;
                for (char d : digits) {
                    unsigned v = IsDigit(static_cast<unsigned char>(d)) ? unsigned(d - '0')
                                 : (d >= 'a' && d <= 'f')          ? unsigned(d - 'a' + 10)
                                                                   : unsigned(d - 'A' + 10);
                    // Can happen for octal alone, as decimal digits stay below 10 and hex digits
                    // below 16; "08" is an example.
                    if (v >= unsigned(base))
                        badDigit = true;
                    value = value * base + v;
                    // The 64-bit value can exceed 32 bits without wrapping at first, and the flag
                    // stays set however many digits follow. 4294967295 still passes, 4294967296
                    // does not.
                    if (value > 0xFFFFFFFFull)
                        overflow = true;
                }
                // One message per constant, with the bad digit going first. The token is still
                // added, so the parser can go on, but the error count makes the compile fail.
                if (badDigit)
                    diag.Error(line, Quote(tok.text) + " : invalid octal digit");
                else if (overflow)
                    diag.Error(line, Quote(tok.text) + " : integer constant overflow");
                // 2147483648..4294967295 keep their bit pattern, so -2147483648 can be written.
                tok.intValue = static_cast<int32_t>(static_cast<uint32_t>(value));
            }
            out.push_back(tok);
            continue;
        }
        if (int len = MatchPunct(src, i, tok.kind)) {
            tok.text = src.substr(i, size_t(len));
            i += size_t(len);
            out.push_back(tok);
            continue;
        }
        if (badLine != line) {
            // Quotes a single byte, so a UTF-8 letter such as é is reported as '\xC3' and its
            // second byte stays silent on that line.
            diag.Error(line, Quote(src.substr(i, 1)) + " : illegal character");
            badLine = line;
        }
        ++i;
    }
    // Added even for an empty source, so the vector is never empty. It carries the last line,
    // which places errors about a premature end.
    Token end;
    end.kind = Tok::End;
    end.line = line;
    out.push_back(end);
    return out;
}

}
