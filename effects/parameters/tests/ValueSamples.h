/*
 * Lets one typed test body serve many value types: Sample<T> supplies the elements and expected
 * names, Same compares them, and ValueTypes is the list the test suites are instantiated with. A
 * type added to ValueTypes also needs a SAMPLE line, because the general Sample is declared but
 * not defined and its use would not compile.
 */
#pragma once

// Two distinct non-default elements of each value type, with its declared type and name, for the
// tests that run one behaviour over every type.

#include "effects/parameters/ValueTraits.h"

#include <gtest/gtest.h>

namespace Corvane::Effects::ParameterTests {

// Compares exactly, without a tolerance, so it suits values that are stored and read back but not
// ones that were calculated.
inline bool Same(const Matrix33f& a, const Matrix33f& b)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a.m[r][c] != b.m[r][c])
                return false;
    return true;
}
inline bool Same(const Matrix44f& a, const Matrix44f& b)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (a.m[r][c] != b.m[r][c])
                return false;
    return true;
}
// Serves the types with a usable ==. For the two matrix types the plain overloads above win, since
// a non-template function is preferred over an equally good template.
template <typename T>
inline bool Same(const T& a, const T& b)
{
    return a == b;
}

// Two distinct non-default elements of each type, the declared type and the expected name.
template <typename T>
struct Sample;
// The elements come from functions, so each call builds a fresh one and the type needs no
// constexpr constructor.
#define SAMPLE(T, Spec, Name, A, B)                                                              \
    template <>                                                                                  \
    struct Sample<T>                                                                             \
    {                                                                                            \
        static T a() { return A; }                                                               \
        static T b() { return B; }                                                               \
        static constexpr TypeSpecifier kType = Spec;                                             \
        static constexpr const char* kName = Name;                                               \
    };
// The texture handles are made-up addresses, fit for comparing but not for use. The first
// Matrix33f is not symmetric, so storing it transposed without turning it back would make Same
// fail.
SAMPLE(BKprimitive, kType_Primitive, "BKprimitive", 7u, 9u)
SAMPLE(BKtexture, kType_Sampler2D, "BKtexture", reinterpret_cast<BKtexture>(0x10), reinterpret_cast<BKtexture>(0x20))
SAMPLE(Matrix44f, kType_Mat4, "Matrix44f", Matrix44f(2.0f), Matrix44f(3.0f))
SAMPLE(Matrix33f, kType_Mat3, "Matrix33f", Matrix33f(1, 2, 3, 4, 5, 6, 7, 8, 9), Matrix33f(0, 0, 1, 0, 1, 0, 1, 0, 0))
SAMPLE(Vector4f, kType_Vec4, "Vector4f", Vector4f(1, 2, 3, 4), Vector4f(-1, 0, 0, 1))
SAMPLE(Vector3f, kType_Vec3, "Vector3f", Vector3f(1, 2, 3), Vector3f(0, -1, 0))
SAMPLE(Vector2f, kType_Vec2, "Vector2f", Vector2f(1, 2), Vector2f(0.5f, 0))
SAMPLE(float, kType_Float, "float", 0.5f, -2.0f)
SAMPLE(Vector4i, kType_IVec4, "Vector4i", Vector4i(1, 2, 3, 4), Vector4i(0, 0, 0, -1))
SAMPLE(Vector3i, kType_IVec3, "Vector3i", Vector3i(1, -2, 3), Vector3i(4, 5, 6))
SAMPLE(Vector2i, kType_IVec2, "Vector2i", Vector2i(1, 2), Vector2i(-3, 0))
SAMPLE(int, kType_Int, "int", 7, -8)
SAMPLE(bool, kType_Bool, "bool", true, true)
#undef SAMPLE


using ValueTypes = ::testing::Types<BKprimitive, BKtexture, Matrix44f, Matrix33f, Vector4f, Vector3f, Vector2f, float,
                                    Vector4i, Vector3i, Vector2i, int, bool>;

}
