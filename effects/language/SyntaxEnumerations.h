/*
 * Defines the numbers by which the syntax tree tells its node kinds, types, qualifiers, operators
 * and jumps apart, and declares lookups that turn some of them into text or sizes. Classes, type
 * specifiers, storage qualifiers and operators index tables in the source file, so a value added
 * or moved here needs the same change there. The other enumerations have no table.
 */
#pragma once

#include <cstdint>

namespace Corvane::Effects {

// Node kinds. 28-31 and 34 have texts but no node class answers them.
enum Class : int32_t
{
    kClass_Expression = 0,
    kClass_Assignment = 1,
    kClass_BoolConstant = 2,
    kClass_IntConstant = 3,
    kClass_FloatConstant = 4,
    kClass_UnaryOperator = 5,
    kClass_PostOperator = 6,
    kClass_BinaryOperator = 7,
    kClass_Conditional = 8,
    kClass_Variable = 9,
    kClass_FieldSelection = 10,
    kClass_FunctionSelection = 11,
    kClass_Subscript = 12,
    kClass_FunctionCall = 13,
    kClass_Condition = 14,
    kClass_Statement = 15,
    kClass_EmptyStatement = 16,
    kClass_DeclarationStatement = 17,
    kClass_ExpressionStatement = 18,
    kClass_CompoundStatement = 19,
    kClass_SelectionStatement = 20,
    kClass_IterationStatement = 21,
    kClass_WhileStatement = 22,
    kClass_DoWhileStatement = 23,
    kClass_ForStatement = 24,
    kClass_JumpStatement = 25,
    kClass_Type = 26,
    kClass_UserType = 27,
    kClass_StructField = 28,
    kClass_StructVariableField = 29,
    kClass_StructArrayField = 30,
    kClass_StructFieldDeclaration = 31,
    kClass_Declaration = 32,
    kClass_VariableDeclaration = 33,
    kClass_DeclarationList = 34,
    kClass_FunctionParameter = 35,
    kClass_FunctionDefinition = 36,
    kClass_FunctionPrototype = 37,
    kClass_StructDefinition = 38,
    kClass_ClassDefinition = 39,
    kClass_InterfaceDefinition = 40,
    // The highest kind. A new one can follow it with a text appended to the table, which leaves
    // the existing numbers and texts paired.
    kClass_Module = 41,
};

// Selects a row of the type table. kType_UserDefined stands for structs, classes and interfaces
// alike, so two such types can only be told apart by the name in their UserType.
enum TypeSpecifier : int32_t
{
    kType_Void = 0,
    kType_Float = 1,
    kType_Int = 2,
    kType_Bool = 3,
    kType_Vec2 = 4,
    kType_Vec3 = 5,
    kType_Vec4 = 6,
    kType_BVec2 = 7,
    kType_BVec3 = 8,
    kType_BVec4 = 9,
    kType_IVec2 = 10,
    kType_IVec3 = 11,
    kType_IVec4 = 12,
    kType_Mat2 = 13,
    kType_Mat3 = 14,
    kType_Mat4 = 15,
    kType_Sampler2D = 16,
    kType_Sampler3D = 17,
    kType_SamplerCube = 18,
    kType_Primitive = 19,
    kType_UserDefined = 20,
};

// Value 3 is unused and has no enumerator; the coord qualifier has no text of its own.
enum StorageQualifier : int32_t
{
    kStorage_None = 0,
    kStorage_Attribute = 1,
    kStorage_Varying = 2,
    kStorage_TransformedVarying = 4,
    kStorage_TransformedInvariantVarying = 5,
    kStorage_TransformedNormalizedVarying = 6,
    kStorage_NormalizedVarying = 7,
    kStorage_Uniform = 8,
    kStorage_MutableUniform = 9,
    kStorage_RayAttribute = 10,
    kStorage_Input = 11,
    // Lies one past the last text, so the lookup answers "Unknown" for it.
    kStorage_Coord = 12,
};

// Value 0 doubles as the plain "=" of an Assignment.
enum Operator : int32_t
{
    kOperator_Equal = 0,
    kOperator_NotEqual = 1,
    kOperator_Multiply = 2,
    kOperator_Divide = 3,
    kOperator_Modulo = 4,
    kOperator_Plus = 5,
    kOperator_Minus = 6,
    kOperator_ShiftLeft = 7,
    kOperator_ShiftRight = 8,
    kOperator_BitAnd = 9,
    kOperator_BitXor = 10,
    kOperator_BitOr = 11,
    kOperator_Increment = 12,
    kOperator_Decrement = 13,
    kOperator_Not = 14,
    kOperator_Complement = 15,
    kOperator_LogicalAnd = 16,
    kOperator_LogicalXor = 17,
    kOperator_LogicalOr = 18,
    kOperator_Less = 19,
    kOperator_Greater = 20,
    kOperator_LessEqual = 21,
    kOperator_GreaterEqual = 22,
    kOperator_Comma = 23,
};

// Type starts with kPrecision_None and compares the precision in Equals, so a float with
// kPrecision_High and one without a qualifier are different types there.
enum PrecisionQualifier : int32_t
{
    kPrecision_None = 0,
    kPrecision_High = 1,
    kPrecision_Medium = 2,
    kPrecision_Low = 3,
};

// The numbers combine like bits: In is 1, Out is 2 and InOut is 1 | 2 = 3. None is kept apart from
// In.
enum ParameterQualifier : int32_t
{
    kParameter_None = 0,
    kParameter_In = 1,
    kParameter_Out = 2,
    kParameter_InOut = 3,
};

enum FunctionQualifier : int32_t
{
    kFunction_None = 0,
    kFunction_Static = 1,
};

// Has no value for "none": zero is a continue. Visitor walks the expression of a kJump_Return and
// passes over the one of the other two.
enum JumpType : int32_t
{
    kJump_Continue = 0,
    kJump_Break = 1,
    kJump_Return = 2,
};

// Marks left by the dead-function pass for the printer.
enum Optimization : int32_t
{
    kOptimization_None = 0,
    kOptimization_Empty = 1,
    kOptimization_NeverCalled = 2,
};

// Zero is a real choice here too, so a zeroed field cannot stand for a missing one.
enum TransformationCoord : int32_t
{
    kTransformation_Coord = 0,
    kTransformation_Normal = 1,
    kTransformation_Tangent = 2,
};

// Values outside the tables answer "Unknown" ("UNKNOWN" for type specifiers) or 0.
const char* ClassToString(Class value);
// The texts are string literals: the pointers stay valid and must not be freed. A user type gives
// "USERDEFINED", not its name.
const char* TypeSpecifierToString(TypeSpecifier value);
const char* StorageQualifierToString(StorageQualifier value);
const char* OperatorToString(Operator value);
int TypeSpecifierToCountChannels(TypeSpecifier value);
// A 0 does not prove the value invalid: void, mat2, the bool vectors and user types answer it too,
// so check before dividing by it.
int TypeSpecifierToSizeInBytes(TypeSpecifier value);

}
