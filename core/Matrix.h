#pragma once

#include "core/Vector.h"

#include <cstdio>
#include <ostream>

namespace Corvane {

class Matrix34f;
class Matrix44f;

// All matrices are row-major and apply to row vectors: p' = p * M. A translation therefore sits
// in row 3, and applying A and then B is the product A * B. Angles are in radians.
class Matrix33f
{
public:
    float m[3][3];

    // Identity.
    Matrix33f();
    Matrix33f(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
              float m22);
    explicit Matrix33f(const Matrix34f& src);
    explicit Matrix33f(const Matrix44f& src);

    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    void CreateRotateAboutAxisByAngle(const Vector3f& axis, float angle);
    void RotateAboutAxisByAngle(const Vector3f& axis, float angle);

    // Leaves out untouched when the matrix is singular.
    void Inverse(Matrix33f& out) const;
    // Leaves the matrix unchanged when it is singular.
    void Invert();
    void Transpose();
    void Transpose(Matrix33f& out) const;
    // True for a mirroring transform.
    bool Parity() const;
    // Builds a frame whose third row is the unit direction v; answers which branch was taken so
    // that a later frame can be built the same way through the flag overload.
    int AlignToVector(const Vector3f& v);
    void AlignToVector(const Vector3f& v, int secondBranch);

    bool WriteToFile(std::FILE* file, int indent) const;
    bool ReadFromFile(std::FILE* file);
};

// Stored like Matrix44f: the 3x3 linear part, the translation in row 3 and column 3 kept at
// (0, 0, 0, 1). Other libraries copy it as four rows of four floats.
class Matrix34f
{
public:
    float m[4][4];

    // Identity.
    Matrix34f();
    // Rows of three: the linear part row by row, then the translation.
    Matrix34f(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
              float m22, float tx, float ty, float tz);
    explicit Matrix34f(const Matrix33f& src);
    // Copies all sixteen values; column 3 is not forced.
    explicit Matrix34f(const Matrix44f& src);

    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    void CreateRotateAboutAxisByAngle(const Vector3f& axis, float angle);
    // Turns the linear part only; the translation stays.
    void RotateAboutAxisByAngle(const Vector3f& axis, float angle);

    void Inverse(Matrix34f& out) const;
    void Invert();
    // The 3x3 block only.
    void Transpose();
    void Transpose(Matrix34f& out) const;
    bool Parity() const;
    int AlignToVector(const Vector3f& v);
    void AlignToVector(const Vector3f& v, int secondBranch);
    // A camera frame: row 2 looks from eye to target, row 3 is the eye. With flip the forward
    // and side rows are negated.
    void CreateLookAt(const Vector3f& eye, const Vector3f& target, const Vector3f& up, bool flip);

    Vector3f GetTranslation() const { return {m[3][0], m[3][1], m[3][2]}; }
    void SetTranslation(const Vector3f& t) { m[3][0] = t.x; m[3][1] = t.y; m[3][2] = t.z; }

    bool WriteToFile(std::FILE* file, int indent) const;
    bool ReadFromFile(std::FILE* file);
};

class Matrix44f
{
public:
    float m[4][4];

    // Identity.
    Matrix44f();
    // s on all four diagonal places.
    explicit Matrix44f(int s);
    explicit Matrix44f(float s);
    explicit Matrix44f(double s);
    Matrix44f(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
              float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33);
    explicit Matrix44f(const int* values);
    explicit Matrix44f(const float* values);
    explicit Matrix44f(const double* values);
    explicit Matrix44f(const Matrix33f& src);
    // Column 3 is forced to (0, 0, 0, 1).
    explicit Matrix44f(const Matrix34f& src);

    void Set(const Matrix44f& src) { *this = src; }

    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    void CreateRotateAboutAxisByAngle(const Vector3f& axis, float angle);
    void RotateAboutAxisByAngle(const Vector3f& axis, float angle);

    void Inverse(Matrix44f& out) const;
    // A singular matrix becomes the identity.
    void Invert();
    void Transpose();
    void Transpose(Matrix44f& out) const;
    bool Parity() const;
    void AlignToVector(const Vector3f& v);

    void IdentityMatrix();
    void NoRotate();
    void NoScale();
    void NoTranslate();
    void Translate(const Vector3f& t);
    void Translate(float x, float y, float z);

    // Out-of-range indices do nothing.
    void GetRow(int row, Vector4f& out) const;
    void SetRow(int row, const Vector4f& v);
    void SetRow(int row, const Vector3f& v);
    void GetColumn(int column, Vector4f& out) const;
    void SetColumn(int column, const Vector4f& v);
    void SwapRows(int a, int b);
    Vector3f GetTranslation() const;
    // (x, y, z, 0) * M, divided by the fourth result unless that is 1 or 0.
    Vector3f VectorTransform(const Vector3f& v) const;
};

Matrix44f operator*(const Matrix44f& a, const Matrix44f& b);
// Component i is row i of M dotted with v.
Vector4f operator*(const Vector4f& v, const Matrix44f& mat);
// Component j is v dotted with column j of M.
Vector4f operator*(const Matrix44f& mat, const Vector4f& v);

std::ostream& operator<<(std::ostream& s, const Matrix33f& mat);
std::ostream& operator<<(std::ostream& s, const Matrix44f& mat);

}
