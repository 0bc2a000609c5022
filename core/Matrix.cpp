/*
 * Implements 3x3, affine and 4x4 float matrices for row vectors: rows 0 to 2 hold the images of
 * the axes and row 3 the translation. The file-local helpers work on the upper-left 3x3 block, so
 * the classes share one set of formulas for rotation, parity and alignment. The Rotate methods
 * multiply the present matrix from the right, so a new rotation acts after what is already there,
 * while the CreateRotate methods overwrite it. Matrix44f inverts by elimination; the other two
 * invert the block through its adjugate.
 */
#include "core/Matrix.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Corvane {

namespace {

using Block = float[3][3];

void SetIdentity(float (*m)[4])
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            m[i][j] = i == j ? 1.0f : 0.0f;
        }
    }
}

// The angle is in radians. A positive one turns y towards z: at 90 degrees (0, 1, 0) becomes (0,
// 0, 1).
void RotationX(float angle, Block r)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float v[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
    std::memcpy(r, v, sizeof(v));
}

void RotationY(float angle, Block r)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float v[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    std::memcpy(r, v, sizeof(v));
}

void RotationZ(float angle, Block r)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float v[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    std::memcpy(r, v, sizeof(v));
}

// Rodrigues' formula for row vectors, which holds only for a unit axis, hence the normalisation.
// Axis (0, 0, 1) gives the matrix of RotationZ.
void RotationAxis(const Vector3f& axis, float angle, Block r)
{
    const Vector3f a = axis.Normalized();
    const float x = a.x;
    const float y = a.y;
    const float z = a.z;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float t = 1.0f - c;
    const float v[3][3] = {{x * x * t + c, x * y * t + z * s, x * z * t - y * s},
                           {x * y * t - z * s, y * y * t + c, y * z * t + x * s},
                           {x * z * t + y * s, y * z * t - x * s, z * z * t + c}};
    std::memcpy(r, v, sizeof(v));
}

// Multiplies the first three columns of `rows` rows by r from the right; a fourth column, when
// the matrix has one, is untouched because r stands for a 4x4 rotation with 1 at (3, 3).
template <typename Row>
void MultiplyRows(Row* m, int rows, const Block r)
{
    for (int i = 0; i < rows; ++i) {
        // Collected here first, since each output column still needs all three old values of the
        // row.
        float out[3];
        for (int j = 0; j < 3; ++j) {
            out[j] = m[i][0] * r[0][j] + m[i][1] * r[1][j] + m[i][2] * r[2][j];
        }
        for (int j = 0; j < 3; ++j) {
            m[i][j] = out[j];
        }
    }
}

// Inverse of a 3x3 block through its adjugate. The determinant's positive and negative products
// are summed apart so that a determinant lost in cancellation counts as singular.
template <typename In, typename Out>
bool InvertBlock(const In& a, Out& out)
{
    const double terms[6] = {double(a[0][0]) * a[1][1] * a[2][2], double(a[0][1]) * a[1][2] * a[2][0],
                             double(a[0][2]) * a[1][0] * a[2][1], -double(a[0][2]) * a[1][1] * a[2][0],
                             -double(a[0][1]) * a[1][0] * a[2][2], -double(a[0][0]) * a[1][2] * a[2][1]};
    double pos = 0.0;
    double neg = 0.0;
    for (double t : terms) {
        if (t >= 0.0) {
            pos += t;
        } else {
            neg += t;
        }
    }
    const double det = pos + neg;
    // pos - neg is the sum of the absolute products, so the limit is relative: diag(1e-6, 1e-6,
    // 1e-6) has a determinant near 1e-18 but a ratio of 1 and is inverted. Testing for zero first
    // keeps an all-zero block from dividing 0 by 0.
    if (det == 0.0 || std::fabs(det / (pos - neg)) < 1e-15) {
        return false;
    }
    const double inv = 1.0 / det;
    // Results go through r so that a and out may be the same array, as in Matrix33f::Invert. The
    // singular return above leaves out untouched.
    float r[3][3];
    r[0][0] = float((double(a[1][1]) * a[2][2] - double(a[1][2]) * a[2][1]) * inv);
    r[0][1] = float(-(double(a[0][1]) * a[2][2] - double(a[0][2]) * a[2][1]) * inv);
    r[0][2] = float((double(a[0][1]) * a[1][2] - double(a[0][2]) * a[1][1]) * inv);
    r[1][0] = float(-(double(a[1][0]) * a[2][2] - double(a[1][2]) * a[2][0]) * inv);
    r[1][1] = float((double(a[0][0]) * a[2][2] - double(a[0][2]) * a[2][0]) * inv);
    r[1][2] = float(-(double(a[0][0]) * a[1][2] - double(a[0][2]) * a[1][0]) * inv);
    r[2][0] = float((double(a[1][0]) * a[2][1] - double(a[1][1]) * a[2][0]) * inv);
    r[2][1] = float(-(double(a[0][0]) * a[2][1] - double(a[0][1]) * a[2][0]) * inv);
    r[2][2] = float((double(a[0][0]) * a[1][1] - double(a[0][1]) * a[1][0]) * inv);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = r[i][j];
        }
    }
    return true;
}

// The triple product of the rows is the block's determinant, so true means mirroring: diag(-1, 1,
// 1) gives -1. A singular block that yields 0 answers false.
template <typename M>
bool BlockParity(const M& a)
{
    const Vector3f r0(a[0][0], a[0][1], a[0][2]);
    const Vector3f r1(a[1][0], a[1][1], a[1][2]);
    const Vector3f r2(a[2][0], a[2][1], a[2][2]);
    return r0.CrossProd(r1).DotProd(r2) < 0.0f;
}

template <typename M>
void SetBlockRow(M& a, int row, const Vector3f& v)
{
    a[row][0] = v.x;
    a[row][1] = v.y;
    a[row][2] = v.z;
}

// Builds a frame whose row 2 is v as given, so v must have unit length for the rows to be
// orthonormal. Row 0 is perpendicular to v with one component zero. The first branch needs a
// non-zero x or z, the second a non-zero y or z, or the division is by zero. For v = (0, 0, 1) the
// second gives row 0 = (0, 1, 0).
template <typename M>
void AlignBlock(M& a, const Vector3f& v, bool secondBranch)
{
    Vector3f row0;
    if (!secondBranch) {
        const float inv = 1.0f / std::sqrt(v.x * v.x + v.z * v.z);
        row0 = Vector3f(-v.z * inv, 0.0f, v.x * inv);
    } else {
        const float inv = 1.0f / std::sqrt(v.y * v.y + v.z * v.z);
        row0 = Vector3f(0.0f, v.z * inv, -v.y * inv);
    }
    SetBlockRow(a, 0, row0);
    SetBlockRow(a, 1, v.CrossProd(row0));
    SetBlockRow(a, 2, v);
}

std::string Indent(int indent)
{
    if (indent < 0) {
        indent = 0;
    }
    if (indent > 511) {
        indent = 511;
    }
    return std::string(static_cast<size_t>(indent), '\t');
}

template <typename M>
void WriteBlock(std::ostream& s, const M& a, int n)
{
    s << '(';
    for (int i = 0; i < n; ++i) {
        s << '(';
        for (int j = 0; j < n; ++j) {
            s << a[i][j];
            if (j + 1 < n) {
                s << ',';
            }
        }
        s << ')';
        if (i + 1 < n) {
            s << ", ";
        }
    }
    s << ')';
}

}

// ---- Matrix33f ----

Matrix33f::Matrix33f()
    : m{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}
{
}

Matrix33f::Matrix33f(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                     float m21, float m22)
    : m{{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}}
{
}

Matrix33f::Matrix33f(const Matrix34f& src)
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = src.m[i][j];
        }
    }
}

Matrix33f::Matrix33f(const Matrix44f& src)
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = src.m[i][j];
        }
    }
}

void Matrix33f::RotateX(float angle)
{
    Block r;
    RotationX(angle, r);
    MultiplyRows(m, 3, r);
}

void Matrix33f::RotateY(float angle)
{
    Block r;
    RotationY(angle, r);
    MultiplyRows(m, 3, r);
}

void Matrix33f::RotateZ(float angle)
{
    Block r;
    RotationZ(angle, r);
    MultiplyRows(m, 3, r);
}

void Matrix33f::CreateRotateAboutAxisByAngle(const Vector3f& axis, float angle)
{
    RotationAxis(axis, angle, m);
}

void Matrix33f::RotateAboutAxisByAngle(const Vector3f& axis, float angle)
{
    Block r;
    RotationAxis(axis, angle, r);
    MultiplyRows(m, 3, r);
}

// A singular matrix leaves out as it was, so preset it if that case matters.
void Matrix33f::Inverse(Matrix33f& out) const
{
    InvertBlock(m, out.m);
}

void Matrix33f::Invert()
{
    InvertBlock(m, m);
}

void Matrix33f::Transpose()
{
    Matrix33f t;
    Transpose(t);
    *this = t;
}

void Matrix33f::Transpose(Matrix33f& out) const
{
    // The copy lets out be this matrix itself.
    const Matrix33f src = *this;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = src.m[j][i];
        }
    }
}

bool Matrix33f::Parity() const { return BlockParity(m); }

// The first branch is taken only when |x| > |y|, so x is non-zero there; in the second, y and z
// vanish together only for a zero vector. The result names the branch and can be passed to the
// other overload.
int Matrix33f::AlignToVector(const Vector3f& v)
{
    const bool second = !(std::fabs(v.x) > std::fabs(v.y));
    AlignBlock(m, v, second);
    return second ? 1 : 0;
}

void Matrix33f::AlignToVector(const Vector3f& v, int secondBranch)
{
    AlignBlock(m, v, secondBranch != 0);
}

bool Matrix33f::WriteToFile(std::FILE* file, int indent) const
{
    const std::string p = Indent(indent);
    std::fprintf(file, "%s<Matrix33f>\n", p.c_str());
    for (int i = 0; i < 3; ++i) {
        std::fprintf(file, "%s\t%g %g %g\n", p.c_str(), m[i][0], m[i][1], m[i][2]);
    }
    std::fprintf(file, "%s</Matrix33f>\n", p.c_str());
    return true;
}

bool Matrix33f::ReadFromFile(std::FILE*) { return false; }

// ---- Matrix34f ----

Matrix34f::Matrix34f() { SetIdentity(m); }

Matrix34f::Matrix34f(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                     float m21, float m22, float tx, float ty, float tz)
    : m{{m00, m01, m02, 0}, {m10, m11, m12, 0}, {m20, m21, m22, 0}, {tx, ty, tz, 1}}
{
}

Matrix34f::Matrix34f(const Matrix33f& src)
{
    SetIdentity(m);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = src.m[i][j];
        }
    }
}

Matrix34f::Matrix34f(const Matrix44f& src) { std::memcpy(m, src.m, sizeof(m)); }

// Four rows take part here and in RotateY and RotateZ, so the translation turns about the origin
// too: RotateZ by 90 degrees moves (1, 0, 0) to (0, 1, 0).
void Matrix34f::RotateX(float angle)
{
    Block r;
    RotationX(angle, r);
    MultiplyRows(m, 4, r);
}

void Matrix34f::RotateY(float angle)
{
    Block r;
    RotationY(angle, r);
    MultiplyRows(m, 4, r);
}

void Matrix34f::RotateZ(float angle)
{
    Block r;
    RotationZ(angle, r);
    MultiplyRows(m, 4, r);
}

void Matrix34f::CreateRotateAboutAxisByAngle(const Vector3f& axis, float angle)
{
    SetIdentity(m);
    Block r;
    RotationAxis(axis, angle, r);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = r[i][j];
        }
    }
}

// Only rows 0 to 2 are multiplied, so the translation keeps its value.
void Matrix34f::RotateAboutAxisByAngle(const Vector3f& axis, float angle)
{
    Block r;
    RotationAxis(axis, angle, r);
    MultiplyRows(m, 3, r);
}

// Solves q = p * B + t for p: the block becomes the inverse of B and the translation -t times that
// inverse. Scale 2 with translation (4, 0, 0) gives scale 0.5 and translation (-2, 0, 0). The
// fourth column is taken as 0, 0, 0, 1 whatever it holds.
void Matrix34f::Inverse(Matrix34f& out) const
{
    float block[3][3];
    if (!InvertBlock(m, block)) {
        return;
    }
    const Vector3f t = GetTranslation();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = block[i][j];
        }
        out.m[i][3] = 0.0f;
    }
    for (int j = 0; j < 3; ++j) {
        out.m[3][j] = -(t.x * block[0][j] + t.y * block[1][j] + t.z * block[2][j]);
    }
    out.m[3][3] = 1.0f;
}

void Matrix34f::Invert()
{
    // Starts as a copy because Inverse writes nothing for a singular block; the matrix then keeps
    // its value.
    Matrix34f out = *this;
    Inverse(out);
    *this = out;
}

void Matrix34f::Transpose() { Transpose(*this); }

// Transposes only the 3x3 block; the translation and fourth column of out stay. The temporary
// block is needed because Transpose() passes this matrix as out.
void Matrix34f::Transpose(Matrix34f& out) const
{
    float block[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            block[i][j] = m[j][i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = block[i][j];
        }
    }
}

bool Matrix34f::Parity() const { return BlockParity(m); }

int Matrix34f::AlignToVector(const Vector3f& v)
{
    const bool second = !(std::fabs(v.x) > std::fabs(v.y));
    AlignBlock(m, v, second);
    return second ? 1 : 0;
}

void Matrix34f::AlignToVector(const Vector3f& v, int secondBranch)
{
    AlignBlock(m, v, secondBranch != 0);
}

// Places an object at eye with row 2 pointing at target, a local-to-world matrix and not a view
// matrix. g is up without its part along f, so up may be slanted but not parallel to f, and eye
// must differ from target. Eye (0, 0, 0), target (0, 0, 5) and up (0, 1, 0) give the identity
// block. The fourth column is not written.
void Matrix34f::CreateLookAt(const Vector3f& eye, const Vector3f& target, const Vector3f& up, bool flip)
{
    const Vector3f f = (target - eye).Normalized();
    const Vector3f u = up.Normalized();
    const Vector3f s = u.CrossProd(f).Normalized();
    const Vector3f g = f.CrossProd(s);
    // Negating rows 0 and 2 together is a half turn about g, so the parity does not change.
    SetBlockRow(m, 0, flip ? -s : s);
    SetBlockRow(m, 1, g);
    SetBlockRow(m, 2, flip ? -f : f);
    SetBlockRow(m, 3, eye);
}

bool Matrix34f::WriteToFile(std::FILE* file, int indent) const
{
    const std::string p = Indent(indent);
    std::fprintf(file, "%s<Matrix34f>\n", p.c_str());
    for (int i = 0; i < 4; ++i) {
        std::fprintf(file, "%s\t%g %g %g %g\n", p.c_str(), m[i][0], m[i][1], m[i][2], m[i][3]);
    }
    std::fprintf(file, "%s</Matrix34f>\n", p.c_str());
    return true;
}

bool Matrix34f::ReadFromFile(std::FILE*) { return false; }

// ---- Matrix44f ----

Matrix44f::Matrix44f() { SetIdentity(m); }

// Makes Matrix44f(0) an exact match; without it the literal 0 could become a float, a double or a
// null pointer, and the call would be ambiguous.
Matrix44f::Matrix44f(int s) : Matrix44f(static_cast<float>(s)) {}

Matrix44f::Matrix44f(float s)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            m[i][j] = i == j ? s : 0.0f;
        }
    }
}

Matrix44f::Matrix44f(double s) : Matrix44f(static_cast<float>(s)) {}

Matrix44f::Matrix44f(float m00, float m01, float m02, float m03, float m10, float m11, float m12,
                     float m13, float m20, float m21, float m22, float m23, float m30, float m31,
                     float m32, float m33)
    : m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}}
{
}

Matrix44f::Matrix44f(const int* values)
{
    for (int i = 0; i < 16; ++i) {
        m[i / 4][i % 4] = static_cast<float>(values[i]);
    }
}

Matrix44f::Matrix44f(const float* values) { std::memcpy(m, values, sizeof(m)); }

Matrix44f::Matrix44f(const double* values)
{
    for (int i = 0; i < 16; ++i) {
        m[i / 4][i % 4] = static_cast<float>(values[i]);
    }
}

Matrix44f::Matrix44f(const Matrix33f& src)
{
    SetIdentity(m);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = src.m[i][j];
        }
    }
}

// The fourth column is reset after the copy, because a Matrix34f built from a Matrix44f carries
// over whatever that column held.
Matrix44f::Matrix44f(const Matrix34f& src)
{
    std::memcpy(m, src.m, sizeof(m));
    m[0][3] = 0.0f;
    m[1][3] = 0.0f;
    m[2][3] = 0.0f;
    m[3][3] = 1.0f;
}

void Matrix44f::RotateX(float angle)
{
    Block r;
    RotationX(angle, r);
    MultiplyRows(m, 4, r);
}

void Matrix44f::RotateY(float angle)
{
    Block r;
    RotationY(angle, r);
    MultiplyRows(m, 4, r);
}

void Matrix44f::RotateZ(float angle)
{
    Block r;
    RotationZ(angle, r);
    MultiplyRows(m, 4, r);
}

void Matrix44f::CreateRotateAboutAxisByAngle(const Vector3f& axis, float angle)
{
    SetIdentity(m);
    Block r;
    RotationAxis(axis, angle, r);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = r[i][j];
        }
    }
}

void Matrix44f::RotateAboutAxisByAngle(const Vector3f& axis, float angle)
{
    Block r;
    RotationAxis(axis, angle, r);
    MultiplyRows(m, 4, r);
}

// Gauss-Jordan elimination on the matrix beside an identity, in double: the steps that reduce the
// left half to the identity turn the right half into the inverse. out is written only at the end,
// so it may be this matrix and stays untouched for a singular one.
void Matrix44f::Inverse(Matrix44f& out) const
{
    double a[4][8];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m[i][j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    }
    for (int col = 0; col < 4; ++col) {
        // Partial pivoting brings the largest remaining entry of the column to the diagonal, which
        // limits rounding errors and handles a zero there.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) {
                pivot = r;
            }
        }
        // An absolute limit, unlike the one in InvertBlock, so scale matters: diag(1e-16, 1, 1, 1)
        // counts as singular.
        if (std::fabs(a[pivot][col]) < 1e-15) {
            return;
        }
        if (pivot != col) {
            for (int j = 0; j < 8; ++j) {
                std::swap(a[pivot][j], a[col][j]);
            }
        }
        const double inv = 1.0 / a[col][col];
        for (int j = 0; j < 8; ++j) {
            a[col][j] *= inv;
        }
        // Clears the column above the diagonal as well as below, so no back substitution is
        // needed.
        for (int r = 0; r < 4; ++r) {
            if (r == col) {
                continue;
            }
            // Saved because the loop changes a[r][col] itself when j reaches col.
            const double f = a[r][col];
            if (f != 0.0) {
                for (int j = 0; j < 8; ++j) {
                    a[r][j] -= f * a[col][j];
                }
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out.m[i][j] = static_cast<float>(a[i][j + 4]);
        }
    }
}

void Matrix44f::Invert()
{
    // out starts as the identity, so a singular matrix turns into the identity here, whereas
    // Matrix34f::Invert keeps the old value.
    Matrix44f out;
    Inverse(out);
    *this = out;
}

void Matrix44f::Transpose()
{
    Matrix44f t;
    Transpose(t);
    *this = t;
}

void Matrix44f::Transpose(Matrix44f& out) const
{
    const Matrix44f src = *this;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out.m[i][j] = src.m[j][i];
        }
    }
}

bool Matrix44f::Parity() const { return BlockParity(m); }

// Takes the axis chosen by MinComponent, removes its part along v and normalises the rest to get a
// perpendicular row 0. The subtraction is a true projection only for a unit v. The translation is
// cleared as well.
void Matrix44f::AlignToVector(const Vector3f& v)
{
    Vector3f e;
    e[v.MinComponent()] = 1.0f;
    const Vector3f n = (e - v * v.DotProd(e)).Normalized();
    SetRow(0, n);
    SetRow(1, n.CrossProd(v));
    SetRow(2, v);
    SetRow(3, Vector4f(0.0f, 0.0f, 0.0f, 1.0f));
}

void Matrix44f::IdentityMatrix() { SetIdentity(m); }

// Scale and shear go together with the rotation, since they share this block.
void Matrix44f::NoRotate()
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = i == j ? 1.0f : 0.0f;
        }
    }
}

void Matrix44f::NoScale() { m[3][3] = 1.0f; }

void Matrix44f::NoTranslate()
{
    m[3][0] = 0.0f;
    m[3][1] = 0.0f;
    m[3][2] = 0.0f;
}

void Matrix44f::Translate(const Vector3f& t) { Translate(t.x, t.y, t.z); }

// Multiplies by a translation matrix from the right, so the shift acts last. In an affine matrix
// only row 3 has a non-zero fourth element and moves: (1, 2, 3) shifted by (5, 0, 0) becomes (6,
// 2, 3).
void Matrix44f::Translate(float x, float y, float z)
{
    for (int i = 0; i < 4; ++i) {
        m[i][0] += m[i][3] * x;
        m[i][1] += m[i][3] * y;
        m[i][2] += m[i][3] * z;
    }
}

void Matrix44f::GetRow(int row, Vector4f& out) const
{
    if (row < 0 || row > 3) {
        return;
    }
    out = Vector4f(m[row][0], m[row][1], m[row][2], m[row][3]);
}

void Matrix44f::SetRow(int row, const Vector4f& v)
{
    if (row < 0 || row > 3) {
        return;
    }
    m[row][0] = v.x;
    m[row][1] = v.y;
    m[row][2] = v.z;
    m[row][3] = v.w;
}

// The fourth element becomes 0, which suits an axis row but not the translation row.
void Matrix44f::SetRow(int row, const Vector3f& v) { SetRow(row, Vector4f(v, 0.0f)); }

void Matrix44f::GetColumn(int column, Vector4f& out) const
{
    if (column < 0 || column > 3) {
        return;
    }
    out = Vector4f(m[0][column], m[1][column], m[2][column], m[3][column]);
}

void Matrix44f::SetColumn(int column, const Vector4f& v)
{
    if (column < 0 || column > 3) {
        return;
    }
    m[0][column] = v.x;
    m[1][column] = v.y;
    m[2][column] = v.z;
    m[3][column] = v.w;
}

// Through zero-initialised rows, as callers expect: swapping with an out-of-range index clears
// the other row.
void Matrix44f::SwapRows(int a, int b)
{
    Vector4f ra;
    Vector4f rb;
    GetRow(a, ra);
    GetRow(b, rb);
    SetRow(a, rb);
    SetRow(b, ra);
}

// Undoes a homogeneous scale: row 3 of (2, 4, 6, 2) gives (1, 2, 3). m[3][3] must not be zero.
Vector3f Matrix44f::GetTranslation() const
{
    return {m[3][0] / m[3][3], m[3][1] / m[3][3], m[3][2] / m[3][3]};
}

// Transforms a direction: with a fourth component of 0 the translation row drops out.
Vector3f Matrix44f::VectorTransform(const Vector3f& v) const
{
    const Vector4f r = *this * Vector4f(v, 0.0f);
    // An affine matrix gives w = 0 here, which must not be divided by; other values come from a
    // projective fourth column.
    if (r.w == 1.0f || r.w == 0.0f) {
        return {r.x, r.y, r.z};
    }
    return {r.x / r.w, r.y / r.w, r.z / r.w};
}

// With row vectors a acts first and then b: (a * b) * v equals b * (a * v), up to rounding.
Matrix44f operator*(const Matrix44f& a, const Matrix44f& b)
{
    Matrix44f r(0.0f);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) {
                s += a.m[i][k] * b.m[k][j];
            }
            r.m[i][j] = s;
        }
    }
    return r;
}

// Here v is taken as a column: each result is a matrix row dotted with v. An identity with
// translation (5, 0, 0) turns (1, 2, 3, 1) into (1, 2, 3, 6).
Vector4f operator*(const Vector4f& v, const Matrix44f& mat)
{
    Vector4f r;
    for (int i = 0; i < 4; ++i) {
        r[i] = mat.m[i][0] * v.x + mat.m[i][1] * v.y + mat.m[i][2] * v.z + mat.m[i][3] * v.w;
    }
    return r;
}

// Here v is taken as a row, the convention of the transforms above: the same identity with
// translation (5, 0, 0) turns (1, 2, 3, 1) into (6, 2, 3, 1).
Vector4f operator*(const Matrix44f& mat, const Vector4f& v)
{
    Vector4f r;
    for (int j = 0; j < 4; ++j) {
        r[j] = v.x * mat.m[0][j] + v.y * mat.m[1][j] + v.z * mat.m[2][j] + v.w * mat.m[3][j];
    }
    return r;
}

std::ostream& operator<<(std::ostream& s, const Matrix33f& mat)
{
    WriteBlock(s, mat.m, 3);
    return s;
}

std::ostream& operator<<(std::ostream& s, const Matrix44f& mat)
{
    WriteBlock(s, mat.m, 4);
    return s;
}

}
