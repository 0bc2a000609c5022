/*
 * Turns enumeration values into text, channel counts and byte sizes by using the value as an index
 * into constant tables. The tables must keep the order of their enumerations, and a bounds check
 * before the access gives other values a fallback.
 */
#include "effects/language/SyntaxEnumerations.h"

#include <iterator>

namespace Corvane::Effects {

namespace {

// Indexed by Class: entry 7, "Binary Operator", belongs to kClass_BinaryOperator. A text inserted
// in the middle would shift the later ones.
const char* const kClassTexts[] = {
    "Expression",
    "Assignment",
    "Bool Constant",
    "Int Constant",
    "Float Constant",
    "Unary Operator",
    "Post Operator",
    "Binary Operator",
    "Conditional",
    "Variable",
    "Field Selection",
    "Function Selection",
    "Subscript",
    "Function Call",
    "Condition",
    "Statement",
    "Empty Statement",
    "Declaration Statement",
    "Expression Statement",
    "Compound Statement",
    "Selection Statement",
    "Iteration Statement",
    "While Statement",
    "Do While Statement",
    "For Statement",
    "Jump Statement",
    "Type",
    "User Type",
    "Struct Field",
    "Struct Variable Field",
    "Struct Array Field",
    "Struct Field Declaration",
    "Declaration",
    "Variable Declaration",
    "Declaration List",
    "Function Parameter",
    "Function Definition",
    "Function Prototype",
    "Struct Definition",
    "Class Definition",
    "Interface Definition",
    "Module",
};

struct TypeInfo
{
    const char* text;
    // For a matrix this is its dimension, not its element count: mat3 has 3 here, while its 36
    // bytes cover nine floats.
    int channels;
    int size;
};

// Sizes are those the value code relies on: mat2 and the bool vectors answer 0 on purpose.
const TypeInfo kTypeInfos[] = {
    {"void", 0, 0},
    {"float", 1, 4},
    {"int", 1, 4},
    {"bool", 1, 4},
    {"vec2", 2, 8},
    {"vec3", 3, 12},
    {"vec4", 4, 16},
    {"bvec2", 2, 0},
    {"bvec3", 3, 0},
    {"bvec4", 4, 0},
    {"ivec2", 2, 8},
    {"ivec3", 3, 12},
    {"ivec4", 4, 16},
    {"mat2", 2, 0},
    {"mat3", 3, 36},
    {"mat4", 4, 64},
    {"sampler2D", 1, 8},
    {"sampler3D", 1, 8},
    {"samplerCube", 1, 8},
    {"primitive", 1, 4},
    {"USERDEFINED", 0, 0},
};

// The "Unknown" at index 3 fills the gap in the enumeration; without it "transformed varying"
// would no longer sit at 4.
const char* const kStorageTexts[] = {
    "",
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
};

// Index 0 gives "==" even when the value stands for the plain "=" of an Assignment, so a printer
// has to tell the two apart by the node.
const char* const kOperatorTexts[] = {
    "==", "!=", "*", "/", "%", "+", "-", "<<", ">>", "&", "^", "|",
    "++", "--", "!", "~", "&&", "^^", "||", "<", ">", "<=", ">=", ",",
};

// Checks both ends because the enumerations are signed. The length comes from the array itself, so
// an appended row is covered without a change here.
template <typename Table>
bool InTable(const Table& table, int32_t value)
{
    return value >= 0 && value < static_cast<int32_t>(std::size(table));
}

}

const char* ClassToString(Class value)
{
    return InTable(kClassTexts, value) ? kClassTexts[value] : "Unknown";
}

const char* TypeSpecifierToString(TypeSpecifier value)
{
    return InTable(kTypeInfos, value) ? kTypeInfos[value].text : "UNKNOWN";
}

const char* StorageQualifierToString(StorageQualifier value)
{
    return InTable(kStorageTexts, value) ? kStorageTexts[value] : "Unknown";
}

const char* OperatorToString(Operator value)
{
    return InTable(kOperatorTexts, value) ? kOperatorTexts[value] : "Unknown";
}

int TypeSpecifierToCountChannels(TypeSpecifier value)
{
    return InTable(kTypeInfos, value) ? kTypeInfos[value].channels : 0;
}

int TypeSpecifierToSizeInBytes(TypeSpecifier value)
{
    return InTable(kTypeInfos, value) ? kTypeInfos[value].size : 0;
}

}
