/*
 * Gives each element type its declared specifier, message name, default value and text form, so
 * code templated on T needs no switch of its own. A macro line declares the specialisation for a
 * type, and the matching Write is defined further down. The primary template is only declared, so
 * using a type without a specialisation fails to compile.
 */
#pragma once

#include "beamkit/bk.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "effects/language/SyntaxEnumerations.h"

#include <ostream>
#include <string>

namespace Corvane::Effects {

// Only pointers to it are stored and printed here, so the declaration is enough.
class IShader;

// What the value arrays and storages need to know of each element type: its declared type, the
// name in messages, its default, and how one element reads as text.
template <typename T>
struct ValueTraits;

namespace Detail {

// Needs nothing of V but operator[]; N comes from the caller and must not exceed the number of
// components. The comma goes before every component except the first, so 1, 2, 3 reads as (1,2,3).
template <typename V, int N>
void WriteIntComponents(std::ostream& out, const V& v)
{
    out << "(";
    for (int i = 0; i < N; ++i)
        out << (i ? "," : "") << v[i];
    out << ")";
}

}

// Write is only declared here: a new type also needs a definition below, or linking fails once its
// Write is used. A Default with a comma outside parentheses would be split into two macro
// arguments.
#define CORVANE_VALUE_TRAITS(T, Specifier, Name, Default)                                         \
    template <>                                                                                   \
    struct ValueTraits<T>                                                                         \
    {                                                                                             \
        static constexpr TypeSpecifier kType = Specifier;                                         \
        static const char* Name_() { return Name; }                                               \
        static T Default_() { return Default; }                                                   \
        static void Write(std::ostream& out, T const& value);                                     \
    };

// IShader* and std::string share kType_UserDefined, so the specifier alone does not tell which C++
// type a value has.
CORVANE_VALUE_TRAITS(IShader*, kType_UserDefined, "IShader", nullptr)
CORVANE_VALUE_TRAITS(BKprimitive, kType_Primitive, "BKprimitive", 0)
CORVANE_VALUE_TRAITS(BKtexture, kType_Sampler2D, "BKtexture", nullptr)
CORVANE_VALUE_TRAITS(Matrix44f, kType_Mat4, "Matrix44f", Matrix44f())
CORVANE_VALUE_TRAITS(Matrix33f, kType_Mat3, "Matrix33f", Matrix33f())
CORVANE_VALUE_TRAITS(Vector4f, kType_Vec4, "Vector4f", Vector4f())
CORVANE_VALUE_TRAITS(Vector3f, kType_Vec3, "Vector3f", Vector3f())
CORVANE_VALUE_TRAITS(Vector2f, kType_Vec2, "Vector2f", Vector2f())
CORVANE_VALUE_TRAITS(float, kType_Float, "float", 0.0f)
CORVANE_VALUE_TRAITS(Vector4i, kType_IVec4, "Vector4i", Vector4i())
CORVANE_VALUE_TRAITS(Vector3i, kType_IVec3, "Vector3i", Vector3i())
CORVANE_VALUE_TRAITS(Vector2i, kType_IVec2, "Vector2i", Vector2i())
CORVANE_VALUE_TRAITS(int, kType_Int, "int", 0)
CORVANE_VALUE_TRAITS(bool, kType_Bool, "bool", false)
CORVANE_VALUE_TRAITS(std::string, kType_UserDefined, "string", std::string())

#undef CORVANE_VALUE_TRAITS

inline void ValueTraits<IShader*>::Write(std::ostream& out, IShader* const& v) { out << static_cast<const void*>(v); }
// These are members of explicit specialisations, so they take no template prefix, and inline lets
// several source files include the header.
inline void ValueTraits<BKprimitive>::Write(std::ostream& out, const BKprimitive& v) { out << v; }
// The cast prints the handle as an address, whatever type it points to.
inline void ValueTraits<BKtexture>::Write(std::ostream& out, const BKtexture& v) { out << static_cast<const void*>(v); }
inline void ValueTraits<Matrix44f>::Write(std::ostream& out, const Matrix44f& v) { out << v; }
inline void ValueTraits<Matrix33f>::Write(std::ostream& out, const Matrix33f& v) { out << v; }
inline void ValueTraits<Vector4f>::Write(std::ostream& out, const Vector4f& v) { out << v; }
inline void ValueTraits<Vector3f>::Write(std::ostream& out, const Vector3f& v) { out << v; }
inline void ValueTraits<Vector2f>::Write(std::ostream& out, const Vector2f& v) { out << v; }
inline void ValueTraits<float>::Write(std::ostream& out, const float& v) { out << v; }
// The count is spelled out beside the type and must match it, as nothing derives one from the
// other.
inline void ValueTraits<Vector4i>::Write(std::ostream& out, const Vector4i& v) { Detail::WriteIntComponents<Vector4i, 4>(out, v); }
inline void ValueTraits<Vector3i>::Write(std::ostream& out, const Vector3i& v) { Detail::WriteIntComponents<Vector3i, 3>(out, v); }
inline void ValueTraits<Vector2i>::Write(std::ostream& out, const Vector2i& v) { Detail::WriteIntComponents<Vector2i, 2>(out, v); }
inline void ValueTraits<int>::Write(std::ostream& out, const int& v) { out << v; }
// Written as text, so the result does not depend on the stream's boolalpha flag.
inline void ValueTraits<bool>::Write(std::ostream& out, const bool& v) { out << (v ? "1" : "0"); }
inline void ValueTraits<std::string>::Write(std::ostream& out, const std::string& v) { out << v; }

}
