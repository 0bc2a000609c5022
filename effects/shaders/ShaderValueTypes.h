#pragma once

// The value types shader inputs are set with, as X(T, Arg): T the stored type, Arg how a single
// or indexed value is passed. Shaders (interface inputs) have forms of their own.
#define CORVANE_SHADER_VALUE_TYPES(X)                                                              \
    X(BKprimitive, BKprimitive)                                                                    \
    X(BKtexture, BKtexture)                                                                        \
    X(Matrix44f, const Matrix44f&)                                                                 \
    X(Matrix33f, const Matrix33f&)                                                                 \
    X(Vector4f, const Vector4f&)                                                                   \
    X(Vector3f, const Vector3f&)                                                                   \
    X(Vector2f, const Vector2f&)                                                                   \
    X(float, float)                                                                                \
    X(Vector4i, const Vector4i&)                                                                   \
    X(Vector3i, const Vector3i&)                                                                   \
    X(Vector2i, const Vector2i&)                                                                   \
    X(int, int)                                                                                    \
    X(bool, bool)
