/*
 * Pins down how BkslScanner splits library text into tokens, which positions it reports and when
 * it stops. The scanner pushes its results: Init gives it a receiver, the text and a line offset,
 * then Scan calls the receiver for tokens and line breaks. RecordingReceiver turns these calls
 * into short strings such as int:31 or NL, so a test compares a whole scan with one expected list.
 * The text must stay alive while the scanner is used, since GetPosition points into the caller's
 * buffer.
 */
#include "effects/language/BkslScanner.h"
#include "effects/language/TokenCode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane::Effects;

namespace {

// Writes every call as one short text so a whole scan compares as a list.
class RecordingReceiver : public IParser
{
public:
    // The callbacks that return bool answer true throughout, so a false from Scan in these tests
    // comes from the scanner itself.
    void ParseConstantBool(const LocationRange& r, bool value) override { Add(r, value ? "bool:true" : "bool:false"); }
    bool ParseConstantInt(const LocationRange& r, long value) override
    {
        Add(r, "int:" + std::to_string(value));
        return true;
    }
    bool ParseConstantFloat(const LocationRange& r, const char* text, int length) override
    {
        Add(r, "float:" + std::string(text, length));
        return true;
    }
    bool ParseKeyword(const LocationRange& r, int code) override
    {
        Add(r, "kw:" + std::to_string(code));
        return true;
    }
    bool ParseIdentifier(const LocationRange& r, const char* text, int length) override
    {
        Add(r, "id:" + std::string(text, length));
        return true;
    }
    // A line break brings no range, so it goes into tokens only. After one, an index into ranges
    // no longer matches the same index into tokens.
    bool NewLine() override
    {
        tokens.push_back("NL");
        return true;
    }

    // Both checks run for each recorded token: no source is attached, and a token begins and ends
    // on one line.
    void Add(const LocationRange& r, const std::string& text)
    {
        EXPECT_EQ(r.source, nullptr);
        EXPECT_EQ(r.firstLine, r.lastLine);
        tokens.push_back(text);
        ranges.push_back(r);
    }

    std::vector<std::string> tokens;
    std::vector<LocationRange> ranges;
};

struct ScanResult
{
    std::vector<std::string> tokens;
    bool scanned;
};

// Runs one Scan from line offset 0 and keeps its answer next to the tokens. Ranges are dropped, so
// tests that need them or call Scan twice set up their own scanner.
ScanResult ScanText(const std::string& text)
{
    RecordingReceiver receiver;
    BkslScanner scanner;
    scanner.Init(&receiver, text, 0);
    const bool scanned = scanner.Scan();
    return {receiver.tokens, scanned};
}

using Tokens = std::vector<std::string>;

std::string Kw(int code)
{
    return "kw:" + std::to_string(code);
}

}

TEST(BkslScanner, DeliversTokensWithColumnsOnTheFirstLine)
{
    RecordingReceiver receiver;
    BkslScanner scanner;
    const std::string text = "a+=1;";
    ASSERT_TRUE(scanner.Init(&receiver, text, 4));
    EXPECT_TRUE(scanner.Scan());
    EXPECT_EQ(receiver.tokens, (Tokens{"id:a", Kw(kToken_AddAssign), "int:1", Kw(kToken_Semicolon)}));
    // Columns count from 0 and the end is exclusive: += covers characters 1 and 2 and is reported
    // as 1 to 3. The offset 4 given to Init makes the first line number 5.
    const int columns[][2] = {{0, 1}, {1, 3}, {3, 4}, {4, 5}};
    ASSERT_EQ(receiver.ranges.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(receiver.ranges[i].firstLine, 5);
        EXPECT_EQ(receiver.ranges[i].firstColumn, columns[i][0]);
        EXPECT_EQ(receiver.ranges[i].lastColumn, columns[i][1]);
    }
}

TEST(BkslScanner, ColumnsOfLaterLinesCountFromTheNewline)
{
    RecordingReceiver receiver;
    BkslScanner scanner;
    // After a line break, columns are counted with the newline itself as column 0, so ab behind
    // two spaces spans 3 to 5 and c directly after its newline starts at 1.
    const std::string text = " \n  ab\nc";
    scanner.Init(&receiver, text, 0);
    EXPECT_TRUE(scanner.Scan());
    EXPECT_EQ(receiver.tokens, (Tokens{"NL", "id:ab", "NL", "id:c"}));
    // ranges[0] is ab and ranges[1] is c, because the line breaks left no range.
    EXPECT_EQ(receiver.ranges[0].firstLine, 2);
    EXPECT_EQ(receiver.ranges[0].firstColumn, 3);
    EXPECT_EQ(receiver.ranges[0].lastColumn, 5);
    EXPECT_EQ(receiver.ranges[1].firstLine, 3);
    EXPECT_EQ(receiver.ranges[1].firstColumn, 1);
}

TEST(BkslScanner, TokenTable)
{
    struct Case
    {
        // Read as a C string, so a NUL would cut the case short; that input has its own check in
        // the next test.
        const char* text;
        Tokens tokens;
    };
    // Digits are taken as long as they fit the base, and the rest starts a new token: 017 is 1 * 8
    // + 7 = 15, while 0189 stops after 01 and goes on with 89. A dot, exponent or f suffix can
    // still make a float of such digits, so 09.5 is one token. Integers too big for 32 bits are
    // held at 4294967295, whose bits read as a signed number give -1. An unclosed comment runs to
    // the end of the text without failing the scan.
    const Case cases[] = {
        // integers in three bases, and where each stops
        {"0x1F", {"int:31"}},
        {"0X ", {"int:0", "id:X"}},
        {"0xg", {"int:0", "id:xg"}},
        {"017", {"int:15"}},
        {"0", {"int:0"}},
        {"08", {"int:0", "int:8"}},
        {"0189", {"int:1", "int:89"}},
        {"123abc", {"int:123", "id:abc"}},
        {"1_000", {"int:1", "id:_000"}},
        // saturation at 32 bits, passed on with the same bits
        {"4294967295", {"int:-1"}},
        {"4294967296", {"int:-1"}},
        {"99999999999999999999999999", {"int:-1"}},
        {"2147483648", {"int:-2147483648"}},
        {"0xFFFFFFFFF", {"int:-1"}},
        {"037777777777", {"int:-1"}},
        // floats keep their text
        {"1.5.2", {"float:1.5", "float:.2"}},
        {"1..2", {"float:1.", "float:.2"}},
        {"x1.5", {"id:x1", "float:.5"}},
        {"1f 1.5f 5.f .5f 0f", {"float:1f", "float:1.5f", "float:5.f", "float:.5f", "float:0f"}},
        {"1.0e5f", {"float:1.0e5", "id:f"}},
        {"1e", {"int:1", "id:e"}},
        {"1.5e+", {"float:1.5", "id:e", Kw(kToken_Plus)}},
        {"2E-3 4e+1", {"float:2E-3", "float:4e+1"}},
        {"09.5 09e1 08f", {"float:09.5", "float:09e1", "float:08f"}},
        {"0x1.5", {"int:1", "float:.5"}},
        // keywords only when the whole word matches
        {"int2 inputs samplerCube2 Class", {"id:int2", "id:inputs", "id:samplerCube2", "id:Class"}},
        {"RESERVED uniform sampler", {"id:RESERVED", "id:uniform", "id:sampler"}},
        {"input samplerCube struct primitive", {Kw(kToken_Input), Kw(kToken_SamplerCube), Kw(kToken_Struct), Kw(kToken_Primitive)}},
        {"true false truex", {"bool:true", "bool:false", "id:truex"}},
        // every keyword, and words next to them in spelling, length or first letter
        {"bool break bvec2 bvec3 bvec4 class const continue coord do else float for if in inout input int interface ivec2 ivec3 ivec4 mat2 mat3 mat4 normal out output primitive return sampler2D sampler3D samplerCube static struct tangent vec2 vec3 vec4 void while",
         {Kw(kToken_Bool), Kw(kToken_Break), Kw(kToken_BVec2), Kw(kToken_BVec3), Kw(kToken_BVec4), Kw(kToken_Class), Kw(kToken_Const), Kw(kToken_Continue), Kw(kToken_Coord), Kw(kToken_Do), Kw(kToken_Else), Kw(kToken_Float), Kw(kToken_For), Kw(kToken_If), Kw(kToken_In), Kw(kToken_InOut), Kw(kToken_Input), Kw(kToken_Int), Kw(kToken_Interface), Kw(kToken_IVec2), Kw(kToken_IVec3), Kw(kToken_IVec4), Kw(kToken_Mat2), Kw(kToken_Mat3), Kw(kToken_Mat4), Kw(kToken_Normal), Kw(kToken_Out), Kw(kToken_Output), Kw(kToken_Primitive), Kw(kToken_Return), Kw(kToken_Sampler2D), Kw(kToken_Sampler3D), Kw(kToken_SamplerCube), Kw(kToken_Static), Kw(kToken_Struct), Kw(kToken_Tangent), Kw(kToken_Vec2), Kw(kToken_Vec3), Kw(kToken_Vec4), Kw(kToken_Void), Kw(kToken_While)}},
        {"b bo boo whiles a z samplerCubes _int Int i", {"id:b", "id:bo", "id:boo", "id:whiles", "id:a", "id:z",
                                                          "id:samplerCubes", "id:_int", "id:Int", "id:i"}},
        // operators: longest spelling first
        {"<<= << <= <", {Kw(kToken_ShiftLeftAssign), Kw(kToken_ShiftLeft), Kw(kToken_LessEqual), Kw(kToken_Less)}},
        {">>= >> >= >", {Kw(kToken_ShiftRightAssign), Kw(kToken_ShiftRight), Kw(kToken_GreaterEqual), Kw(kToken_Greater)}},
        {"+++", {Kw(kToken_Increment), Kw(kToken_Plus)}},
        {"->", {Kw(kToken_Dash), Kw(kToken_Greater)}},
        {"...", {Kw(kToken_Dot), Kw(kToken_Dot), Kw(kToken_Dot)}},
        {"&& & &= || | |= ^^ ^ ^=", {Kw(kToken_AndAnd), Kw(kToken_Ampersand), Kw(kToken_AndAssign), Kw(kToken_OrOr), Kw(kToken_Bar),
                                     Kw(kToken_OrAssign), Kw(kToken_XorXor), Kw(kToken_Caret), Kw(kToken_XorAssign)}},
        {"== = != ! *= * /= / %= % -= -- +=", {Kw(kToken_EqualEqual), Kw(kToken_Equal), Kw(kToken_NotEqual), Kw(kToken_Bang),
                                               Kw(kToken_MulAssign), Kw(kToken_Star), Kw(kToken_DivAssign), Kw(kToken_Slash),
                                               Kw(kToken_ModAssign), Kw(kToken_Percent), Kw(kToken_SubAssign),
                                               Kw(kToken_Decrement), Kw(kToken_AddAssign)}},
        {"a<", {"id:a", Kw(kToken_Less)}},
        // comments
        {"/* a\nb */x", {"NL", "id:x"}},
        {"/**/x", {"id:x"}},
        {"a /* never closed\n", {"id:a", "NL"}},
        {"a // c\nb", {"id:a", "NL", "id:b"}},
        {"a // c", {"id:a"}},
        {"a //", {"id:a"}},
        {"a/b", {"id:a", Kw(kToken_Slash), "id:b"}},
        // whitespace
        {"\t\v\f\r a", {"id:a"}},
    };
    for (const Case& c : cases)
    {
        const ScanResult result = ScanText(c.text);
        EXPECT_EQ(result.tokens, c.tokens) << c.text;
        EXPECT_TRUE(result.scanned) << c.text;
    }
}

TEST(BkslScanner, StopsAtAByteThatCannotBeginAToken)
{
    const char* stops[] = {"a @ b", "a # b", "a $", "a \"s\"", "a 'c'", "a \\", "a `", "a \x7f", "a \x01", "a \xc3\xa9"};
    for (const char* text : stops)
    {
        // A failure sticks to the scanner, so each text gets a new one.
        RecordingReceiver receiver;
        BkslScanner scanner;
        const std::string source = text;
        scanner.Init(&receiver, source, 0);
        EXPECT_FALSE(scanner.Scan()) << text;
        EXPECT_TRUE(scanner.HasFailed()) << text;
        EXPECT_EQ(receiver.tokens, Tokens{"id:a"}) << text;
        // The a and the blank were consumed; the position stays on the byte that could not be
        // scanned.
        EXPECT_EQ(scanner.GetPosition(), source.data() + 2) << text;
        // A failed scan stays failed.
        EXPECT_FALSE(scanner.Scan());
    }
    // A NUL byte inside the text stops it too; it does not end the text early without notice.
    const std::string withNul("a\0b", 3);
    // The length 3 above matters: without it the string would end at the NUL, and the scan would
    // see just the a and succeed.
    RecordingReceiver receiver;
    BkslScanner scanner;
    scanner.Init(&receiver, withNul, 0);
    EXPECT_FALSE(scanner.Scan());
    EXPECT_TRUE(scanner.HasFailed());
}

TEST(BkslScanner, ScanAnswersWhetherThereWasAnythingToScan)
{
    // False here means that there was nothing to read, not that something went wrong. A single
    // blank counts as input although it yields no token.
    EXPECT_FALSE(ScanText("").scanned);
    EXPECT_TRUE(ScanText(" ").scanned);

    RecordingReceiver receiver;
    BkslScanner scanner;
    const std::string text = "a";
    scanner.Init(&receiver, text, 0);
    EXPECT_TRUE(scanner.Scan());
    EXPECT_FALSE(scanner.HasFailed());
    // The text is used up, so a second call answers false and sends nothing: the list still holds
    // one token.
    EXPECT_FALSE(scanner.Scan());
    EXPECT_EQ(receiver.tokens, Tokens{"id:a"});
}
