/*
 * Checks the conversions between UTF-8 and wide strings in both directions, through both the
 * std::string and the raw pointer overloads. The cases are fixed byte strings chosen at the edges
 * of the encoding. The two directions treat bad input differently: malformed UTF-8 throws
 * utf8_conversion_error, while bad wide values are replaced by U+FFFD and the conversion goes on.
 */
#include "core/Utf8Util.h"

#include <gtest/gtest.h>

#include <string>

using utf8util::Utf16ToUtf8;
using utf8util::Utf8ToUtf16;
using utf8util::utf8_conversion_error;

TEST(Utf8Util, RoundTripsEveryPlane)
{
    // One character of each UTF-8 length, 1 + 2 + 3 + 4 bytes, and a closing z that shows the
    // four-byte form did not take a byte too many.
    const std::string utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
    const std::wstring wide = Utf8ToUtf16(utf8);
    EXPECT_EQ(wide, L"a\u00e9\u20ac\U0001F600z");
    EXPECT_EQ(Utf16ToUtf8(wide), utf8);
    EXPECT_EQ(Utf16ToUtf8(wide.c_str()), utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8.c_str()), wide);
}

TEST(Utf8Util, NullAndEmptyGiveEmpty)
{
    // The cast picks the pointer overload; a bare nullptr would not say which one is meant.
    EXPECT_EQ(Utf8ToUtf16(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(Utf8ToUtf16(std::string()), L"");
    EXPECT_EQ(Utf16ToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(Utf16ToUtf8(std::wstring()), "");
}

TEST(Utf8Util, EmbeddedZeroIsKeptFromAStdString)
{
    // The explicit length 3 matters: without it the constructor would stop at the zero and the
    // text would be just "a".
    const std::string text("a\0b", 3);
    EXPECT_EQ(Utf8ToUtf16(text), std::wstring(L"a\0b", 3));
    // A bare pointer carries no length, so this overload ends at the first zero.
    EXPECT_EQ(Utf8ToUtf16(text.c_str()), L"a");
}

TEST(Utf8Util, InvalidSequencesThrowWithDirectionOne)
{
    const char* const invalid[] = {
        "\xff",                 // never a lead byte
        "ab\xff",               // after valid text
        "\x80",                 // lone continuation
        "\xc3",                 // truncated two-byte form
        "\xe2\x82",             // truncated three-byte form
        "\xc0\xaf",             // overlong slash
        "\xe0\x80\xaf",         // overlong three-byte form
        "\xed\xa0\x80",         // encoded surrogate
        "\xf4\x90\x80\x80",     // beyond U+10FFFF
        "\xf5\x80\x80\x80",     // lead byte out of range
        "\xc3\x28",             // continuation missing
    };
    for (const char* text : invalid) {
        try {
            Utf8ToUtf16(std::string(text));
            // A non-fatal failure, so the remaining sequences are still tried.
            ADD_FAILURE() << "no exception for " << ::testing::PrintToString(std::string(text));
        } catch (const utf8_conversion_error& error) {
            EXPECT_STREQ(error.what(), "Invalid UTF-8 sequence found in input string.");
            EXPECT_EQ(error.direction(), 1);
            EXPECT_NE(error.error_code(), 0u);
        }
    }
    // Callers may catch the standard base type, and the pointer overload throws as well.
    EXPECT_THROW(Utf8ToUtf16("\xff"), std::runtime_error);
}

TEST(Utf8Util, BoundaryCodePointsAreAccepted)
{
    // The last one-byte code, the first two-byte code, the last three-byte code, the last code
    // point of all, and the last one before the surrogate range.
    EXPECT_EQ(Utf8ToUtf16("\x7f"), L"\x7f");
    EXPECT_EQ(Utf8ToUtf16("\xc2\x80"), L"\u0080");
    EXPECT_EQ(Utf8ToUtf16("\xef\xbf\xbf"), std::wstring(1, wchar_t(0xFFFF)));
    EXPECT_EQ(Utf8ToUtf16("\xf4\x8f\xbf\xbf"), L"\U0010FFFF");
    EXPECT_EQ(Utf8ToUtf16("\xed\x9f\xbf"), L"\uD7FF");
}

TEST(Utf8Util, WideSurrogatesAndBadValues)
{
    // A proper pair is joined; lone halves and impossible values become U+FFFD.
    const std::wstring pair{wchar_t(0xD83D), wchar_t(0xDE00)};
    EXPECT_EQ(Utf16ToUtf8(pair), "\xf0\x9f\x98\x80");
    const std::wstring lone{wchar_t(0xD800), L'x', wchar_t(0xDC00)};
    // The high half is followed by x, not by a low half, so it is replaced alone and x survives.
    EXPECT_EQ(Utf16ToUtf8(lone), "\xef\xbf\xbdx\xef\xbf\xbd");
    // A two-byte wchar_t cannot hold 0x110000. The branch is still compiled there, as this is no
    // template, and the cast keeps the braces from rejecting the value as narrowing.
    if constexpr (sizeof(wchar_t) == 4) {
        const std::wstring huge{static_cast<wchar_t>(0x110000)};
        EXPECT_EQ(Utf16ToUtf8(huge), "\xef\xbf\xbd");
    }
}
