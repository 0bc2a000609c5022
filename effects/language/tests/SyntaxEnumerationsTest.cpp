/*
 * Pins the texts, channel counts and byte sizes that the language's enumerations map to, by
 * casting integers to each enumeration and comparing the results with a table. The table index is
 * the enumerator's value, so inserting or reordering enumerators shifts the later rows and fails
 * the test. Values just outside each range are tried too, since the functions must answer those
 * with a fallback.
 */
#include "effects/language/SyntaxEnumerations.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corvane::Effects;

TEST(SyntaxEnumerations, ClassTexts)
{
    const char* expected[] = {"Expression", "Assignment", "Bool Constant", "Int Constant", "Float Constant",
                              "Unary Operator", "Post Operator", "Binary Operator", "Conditional", "Variable",
                              "Field Selection", "Function Selection", "Subscript", "Function Call", "Condition",
                              "Statement", "Empty Statement", "Declaration Statement", "Expression Statement",
                              "Compound Statement", "Selection Statement", "Iteration Statement", "While Statement",
                              "Do While Statement", "For Statement", "Jump Statement", "Type", "User Type",
                              "Struct Field", "Struct Variable Field", "Struct Array Field",
                              "Struct Field Declaration", "Declaration", "Variable Declaration", "Declaration List",
                              "Function Parameter", "Function Definition", "Function Prototype",
                              "Struct Definition", "Class Definition", "Interface Definition", "Module"};
    // The array takes its length from the list above. This ties it to the loop bound: a shorter
    // list would be read past its end, and a longer one would leave entries unchecked.
    static_assert(sizeof(expected) / sizeof(expected[0]) == 42);
    for (int value = 0; value < 42; ++value)
        EXPECT_STREQ(ClassToString(static_cast<Class>(value)), expected[value]) << value;
    // 42 is the first value past the table and -1 the one before it, so both ends of the range are
    // covered.
    EXPECT_STREQ(ClassToString(static_cast<Class>(42)), "Unknown");
    EXPECT_STREQ(ClassToString(static_cast<Class>(-1)), "Unknown");
}

TEST(SyntaxEnumerations, TypeSpecifierTextsChannelsAndSizes)
{
    struct Row
    {
        const char* text;
        int channels;
        int size;
    };
    // For scalars and for float and int vectors the size is channels times 4, so vec3 gives 3 * 4
    // = 12. For mat3 and mat4 the channel count is that of one row or column: mat3 has 3 channels
    // but 3 * 3 * 4 = 36 bytes. The bvec types and mat2 report channels with a size of 0, so a
    // zero size alone doesn't single out void.
    const Row expected[] = {{"void", 0, 0},       {"float", 1, 4},      {"int", 1, 4},         {"bool", 1, 4},
                            {"vec2", 2, 8},       {"vec3", 3, 12},      {"vec4", 4, 16},       {"bvec2", 2, 0},
                            {"bvec3", 3, 0},      {"bvec4", 4, 0},      {"ivec2", 2, 8},       {"ivec3", 3, 12},
                            {"ivec4", 4, 16},     {"mat2", 2, 0},       {"mat3", 3, 36},       {"mat4", 4, 64},
                            {"sampler2D", 1, 8},  {"sampler3D", 1, 8},  {"samplerCube", 1, 8}, {"primitive", 1, 4},
                            {"USERDEFINED", 0, 0}};
    static_assert(sizeof(expected) / sizeof(expected[0]) == 21);
    for (int value = 0; value < 21; ++value)
    {
        TypeSpecifier specifier = static_cast<TypeSpecifier>(value);
        EXPECT_STREQ(TypeSpecifierToString(specifier), expected[value].text) << value;
        EXPECT_EQ(TypeSpecifierToCountChannels(specifier), expected[value].channels) << value;
        EXPECT_EQ(TypeSpecifierToSizeInBytes(specifier), expected[value].size) << value;
    }
    // The fallback text is in capitals here, unlike the "Unknown" of the other enumerations, and
    // EXPECT_STREQ tells the two apart.
    for (int outside : {21, -1, 1000})
    {
        TypeSpecifier specifier = static_cast<TypeSpecifier>(outside);
        EXPECT_STREQ(TypeSpecifierToString(specifier), "UNKNOWN");
        EXPECT_EQ(TypeSpecifierToCountChannels(specifier), 0);
        EXPECT_EQ(TypeSpecifierToSizeInBytes(specifier), 0);
    }
}

TEST(SyntaxEnumerations, StorageQualifierTexts)
{
    // Value 0 has an empty text. Values 3 and 12 lie inside the range but read "Unknown"; the
    // entry for 3 must stay so that later ones keep their index, such as "uniform" at 8.
    const char* expected[] = {"",
                              "attribute",
                              "varying",
                              "Unknown",
                              "transformed varying",
                              "transformed invariant varying",
                              "transformed normalized varying",
                              "normalized varying",
                              "uniform",
                              "mutable uniform",
                              "rayattribute",
                              "input",
                              "Unknown"};
    // The bound is inclusive: 12 is the index of the last of the 13 entries.
    for (int value = 0; value <= 12; ++value)
        EXPECT_STREQ(StorageQualifierToString(static_cast<StorageQualifier>(value)), expected[value]) << value;
    EXPECT_STREQ(StorageQualifierToString(static_cast<StorageQualifier>(13)), "Unknown");
    EXPECT_STREQ(StorageQualifierToString(static_cast<StorageQualifier>(-1)), "Unknown");
}

TEST(SyntaxEnumerations, OperatorTexts)
{
    // Plus and minus have one entry each, at 5 and 6, so the text alone can't tell a negation from
    // a subtraction.
    const char* expected[] = {"==", "!=", "*",  "/",  "%",  "+",  "-",  "<<", ">>", "&",  "^", "|",
                              "++", "--", "!",  "~",  "&&", "^^", "||", "<",  ">",  "<=", ">=", ","};
    for (int value = 0; value < 24; ++value)
        EXPECT_STREQ(OperatorToString(static_cast<Operator>(value)), expected[value]) << value;
    EXPECT_STREQ(OperatorToString(static_cast<Operator>(24)), "Unknown");
    EXPECT_STREQ(OperatorToString(static_cast<Operator>(-1)), "Unknown");
}
