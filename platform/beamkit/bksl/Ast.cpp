/*
 * Answers questions about the syntax tree's types, storage classes and operators, and looks up
 * functions and globals in compiled units and linked programs. The type helpers break a built-in
 * type into component type and count, and VectorOf builds one back from them. Several predicates
 * and both text tables depend on the order of the enumerators, so a change to BaseType, Storage or
 * Op has to be carried through here. The lookups at the end report a miss with null or -1.
 */
#include "bksl/Ast.h"

namespace beamkit::bksl {

bool IsScalar(BaseType t) { return t == BaseType::Float || t == BaseType::Int || t == BaseType::Bool; }

// A range test: the float, bool and int vectors must stay contiguous in BaseType, from Vec2 to
// IVec4.
bool IsVector(BaseType t) { return t >= BaseType::Vec2 && t <= BaseType::IVec4; }

bool IsMatrix(BaseType t) { return t >= BaseType::Mat2 && t <= BaseType::Mat4; }

bool IsSampler(BaseType t) { return t >= BaseType::Sampler2D && t <= BaseType::SamplerCube; }

bool IsNumeric(BaseType t)
{
    // Going through the component type covers scalars, vectors and matrices at once; bool vectors
    // and samplers fall out.
    BaseType c = ComponentType(t);
    return c == BaseType::Float || c == BaseType::Int;
}

BaseType ComponentType(BaseType t)
{
    switch (t) {
    case BaseType::Float: case BaseType::Vec2: case BaseType::Vec3: case BaseType::Vec4:
    case BaseType::Mat2: case BaseType::Mat3: case BaseType::Mat4:
        return BaseType::Float;
    case BaseType::Int: case BaseType::IVec2: case BaseType::IVec3: case BaseType::IVec4:
        return BaseType::Int;
    case BaseType::Bool: case BaseType::BVec2: case BaseType::BVec3: case BaseType::BVec4:
        return BaseType::Bool;
    default:
        // Samplers and structs have no component type, and Void tells callers so.
        return BaseType::Void;
    }
}

int ComponentCount(BaseType t)
{
    switch (t) {
    case BaseType::Float: case BaseType::Int: case BaseType::Bool: return 1;
    case BaseType::Vec2: case BaseType::BVec2: case BaseType::IVec2: return 2;
    case BaseType::Vec3: case BaseType::BVec3: case BaseType::IVec3: return 3;
    case BaseType::Vec4: case BaseType::BVec4: case BaseType::IVec4: return 4;
    // Matrices count all their elements, so Mat2 and Vec4 both give 4; MatrixSize tells them
    // apart.
    case BaseType::Mat2: return 4;
    case BaseType::Mat3: return 9;
    case BaseType::Mat4: return 16;
    default: return 0;
    }
}

int MatrixSize(BaseType t)
{
    switch (t) {
    case BaseType::Mat2: return 2;
    case BaseType::Mat3: return 3;
    case BaseType::Mat4: return 4;
    // 0 doubles as the answer for a type that is not a matrix.
    default: return 0;
    }
}

BaseType VectorOf(BaseType component, int n)
{
    // Each row is indexed by n - 1, with the scalar first: Int with n = 3 reads i[2], which is
    // IVec3.
    static const BaseType f[] = {BaseType::Float, BaseType::Vec2, BaseType::Vec3, BaseType::Vec4};
    static const BaseType i[] = {BaseType::Int, BaseType::IVec2, BaseType::IVec3, BaseType::IVec4};
    static const BaseType b[] = {BaseType::Bool, BaseType::BVec2, BaseType::BVec3, BaseType::BVec4};
    // Checked before any table is read, so an element count such as Mat3's 9 gives Void.
    if (n < 1 || n > 4)
        return BaseType::Void;
    switch (component) {
    case BaseType::Float: return f[n - 1];
    case BaseType::Int: return i[n - 1];
    case BaseType::Bool: return b[n - 1];
    default: return BaseType::Void;
    }
}

std::string_view BaseTypeName(BaseType t)
{
    // Indexed by the enumerator's value, so the entries must follow the order of BaseType.
    static const char* const names[] = {
        "void", "float", "int", "bool", "vec2", "vec3", "vec4", "bvec2", "bvec3", "bvec4",
        "ivec2", "ivec3", "ivec4", "mat2", "mat3", "mat4", "sampler2D", "sampler3D", "samplerCube",
        "primitive", "struct",
    };
    size_t i = static_cast<size_t>(t);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

std::string TypeName(const Type& t)
{
    std::string s;
    // A struct goes by its declared name; without a definition it falls back to the plain word
    // "struct".
    if (t.base == BaseType::Struct && t.structDef)
        s = std::string(t.structDef->name);
    else
        s = std::string(BaseTypeName(t.base));
    // An array of two vec3 becomes "vec3[2]".
    if (t.IsArray())
        s += "[" + std::to_string(t.arraySize) + "]";
    return s;
}

std::string_view StorageName(Storage s)
{
    switch (s) {
    case Storage::None: return "";
    case Storage::Attribute: return "attribute";
    case Storage::Varying: return "varying";
    case Storage::TransformedVarying: return "transformed varying";
    case Storage::TransformedInvariantVarying: return "transformed invariant varying";
    case Storage::TransformedNormalizedVarying: return "transformed normalized varying";
    case Storage::NormalizedVarying: return "normalized varying";
    case Storage::Uniform: return "uniform";
    case Storage::MutableUniform: return "mutable uniform";
    case Storage::RayAttribute: return "rayattribute";
    case Storage::Input: return "input";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// Relies on the varying kinds standing together in Storage; a new kind has to go between Varying
// and NormalizedVarying to be counted.
bool IsVarying(Storage s) { return s >= Storage::Varying && s <= Storage::NormalizedVarying; }

bool IsUniformStorage(Storage s)
{
    return s == Storage::Uniform || s == Storage::MutableUniform || s == Storage::Input;
}

std::string_view OpText(Op op)
{
    // In the order of Op: binary, unary, then assignment. Texts repeat, "-" for both Sub and Neg,
    // so a text does not identify an operator. A compound assignment carries its arithmetic
    // operator and gives "+", not "+=".
    static const char* const text[] = {
        "+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^", "&&", "||", "^^", "==", "!=", "<", ">",
        "<=", ">=", ",", "-", "+", "!", "~", "++", "--", "++", "--", "=",
    };
    size_t i = static_cast<size_t>(op);
    return i < sizeof text / sizeof text[0] ? text[i] : "?";
}

const FunctionSymbol* CompiledUnit::FindFunction(std::string_view signature) const
{
    // A linear search on the whole signature, so the overloads "f(int)" and "f(float)" stay apart.
    // The unit keeps ownership of the symbol returned.
    for (const auto& f : functions)
        if (f->signature == signature)
            return f.get();
    return nullptr;
}

const FunctionDef* LinkedProgram::Resolve(const FunctionSymbol* symbol) const
{
    // Keyed by the symbol's address, not its signature: a prototype's symbol in one unit can lead
    // to a definition in another.
    auto it = definitions.find(symbol);
    return it == definitions.end() ? nullptr : it->second;
}

int LinkedProgram::GlobalIndexOf(const VarDecl* decl) const
{
    // This is the position in the linked program's globals, not VarDecl::index, which counts
    // within one unit. Locals and parameters give -1.
    auto it = globalIndex.find(decl);
    return it == globalIndex.end() ? -1 : it->second;
}

}
