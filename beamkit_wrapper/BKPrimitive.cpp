/*
 * Gives uniform values to a runtime primitive and reports whether the runtime took them. A
 * SetUniform overload first hands its values to _Trace, which writes them to the console when
 * tracing is on, then gives _Set a lambda holding the runtime call that fits the value's type.
 * _Set binds the primitive, runs the lambda and turns the error register into the returned bool.
 * Init or InitNull has to come first, as they supply the handle and the console the setters use;
 * Shutdown deletes the handle in the context it belongs to.
 */
#include "beamkit_wrapper/BKPrimitive.h"

#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/BeamkitContextImp.h"
#include "core/IMgrConsole.h"

#include <sstream>

namespace Corvane {

// Switches tracing on for all primitives at once. _Tracing ORs it with the object's own flag, so
// SetTrace(false) does not silence a primitive while this is true.
bool BKPrimitive::s_bTrace = false;

namespace {

// Fallback for values a stream can print by itself, such as int and float. The non-template
// overloads below win over it on an exact match and must stay declared above _Trace, so that its
// calls find them.
template <class T>
void WriteValue(std::ostringstream& out, const T& value)
{
    out << value;
}

// The cast makes the stream print the handle's address, whatever type the handle points to.
void WriteValue(std::ostringstream& out, const BKtexture& value)
{
    out << static_cast<const void*>(value);
}

// N must not exceed the number of components V can index. The comma is written before each
// component but the first, so a Vector3f of 1, 2, 3 comes out as (1,2,3).
template <class V, int N>
void WriteComponents(std::ostringstream& out, const V& value)
{
    out << "(";
    for (int i = 0; i < N; ++i)
        out << (i ? "," : "") << value[i];
    out << ")";
}

// These overloads fix the component count for each vector type, which lets _Trace treat a whole
// vector as one value.
void WriteValue(std::ostringstream& out, const Vector2f& v) { WriteComponents<Vector2f, 2>(out, v); }
void WriteValue(std::ostringstream& out, const Vector3f& v) { WriteComponents<Vector3f, 3>(out, v); }
void WriteValue(std::ostringstream& out, const Vector4f& v) { WriteComponents<Vector4f, 4>(out, v); }
void WriteValue(std::ostringstream& out, const Vector2i& v) { WriteComponents<Vector2i, 2>(out, v); }
void WriteValue(std::ostringstream& out, const Vector3i& v) { WriteComponents<Vector3i, 3>(out, v); }
void WriteValue(std::ostringstream& out, const Vector4i& v) { WriteComponents<Vector4i, 4>(out, v); }

// Writes the matrix row by row. Each row is followed by a comma and a space, the last one too, so
// a 3x3 identity reads ((1,0,0), (0,1,0), (0,0,1), ).
template <class M, int N>
void WriteMatrix(std::ostringstream& out, const M& matrix)
{
    out << "(";
    for (int row = 0; row < N; ++row) {
        out << "(";
        for (int column = 0; column < N; ++column)
            out << (column ? "," : "") << matrix.m[row][column];
        out << "), ";
    }
    out << ")";
}

void WriteValue(std::ostringstream& out, const Matrix33f& m) { WriteMatrix<Matrix33f, 3>(out, m); }
void WriteValue(std::ostringstream& out, const Matrix44f& m) { WriteMatrix<Matrix44f, 4>(out, m); }

}

// Shutdown zeroes the handle, so after an explicit Shutdown this second call deletes nothing.
BKPrimitive::~BKPrimitive()
{
    Shutdown();
    _name.clear();
}

// The primitive is generated in the context that is current on this thread, while _runtime comes
// from `context` and is used for the delete later, so the two have to be the same. Call Shutdown
// before a second Init, because the old handle is overwritten without being deleted.
bool BKPrimitive::Init(IBeamkitContext* context)
{
    _pContext = context;
    _runtime = RuntimeContextOf(context);
    _pConsole = context ? context->GetConsole() : nullptr;
    bkGenPrimitives(1, &_hPrimitive);
    return _hPrimitive != 0;
}

// With handle 0, Shutdown has nothing to delete and SetName only stores the name, while the
// setters bind primitive 0 and set their values there.
bool BKPrimitive::InitNull(IBeamkitContext* context)
{
    _pContext = context;
    _runtime = RuntimeContextOf(context);
    _pConsole = context ? context->GetConsole() : nullptr;
    _hPrimitive = 0;
    return true;
}

void BKPrimitive::Shutdown()
{
    if (_hPrimitive != 0) {
        // Primitives are numbered per context: with another scene's context current, the delete
        // would take that scene's primitive of the same number.
        ScopedBeamkitContext current(_runtime);
        // In a lost context the delete is skipped, but the handle is forgotten all the same, so a
        // later Shutdown does not try it again.
        if (!current.Lost())
            bkDeletePrimitives(1, &_hPrimitive);
        _hPrimitive = 0;
    }
    _pContext = nullptr;
    _pConsole = nullptr;
}

void BKPrimitive::SetName(const std::string& name)
{
    _name = name;
    if (_hPrimitive != 0) {
        // The name parameter goes to whichever primitive is bound, hence the bind first. The
        // primitive stays bound afterwards.
        Bind();
        bkPrimitiveParameterString(BK_PRIMITIVE, BK_PRIMITIVE_NAME, _name.c_str());
    }
}

std::string BKPrimitive::GetName()
{
    return _name;
}

bool BKPrimitive::Bind()
{
    bkBindPrimitive(BK_PRIMITIVE, _hPrimitive);
    if (bkGetError() == BK_NO_ERROR)
        return true;
    // There is no console before Init or after Shutdown; a failure then shows only in the return
    // value.
    if (_pConsole)
        _pConsole->Error("BKPrimitive::Bind prim %08x\n", _hPrimitive);
    return false;
}

BKprimitive BKPrimitive::GetHandle()
{
    return _hPrimitive;
}

IBeamkitContext* BKPrimitive::GetBKContext() const
{
    return _pContext;
}

void BKPrimitive::SetTrace(bool trace)
{
    _bTrace = trace;
}

// Prints `count` groups of `width` values each, so `values` must hold count * width elements. For
// a primitive named quad, a uniform tint at location 3 with count 2, width 3 and the values 1 to 6
// gives: quad.tint (3) # 2 {1, 2, 3} {4, 5, 6}. Null values leave just the part up to the count.
template <class T>
void BKPrimitive::_Trace(const std::string& name, int location, long long count, size_t width,
                         const T* values)
{
    if (!_Tracing() || !_pConsole)
        return;
    std::ostringstream out;
    out << _name << "." << name << " (" << location << ") # " << count << " ";
    // A negative count (which the runtime refuses) shows no values rather than reading past them.
    const size_t groups = count > 0 ? static_cast<size_t>(count) : 0;
    for (size_t group = 0; values && group < groups; ++group) {
        // Width 1 serves scalars, and also vectors and matrices, which bring their own brackets
        // from WriteValue. Braces mark groups made of loose components.
        if (width == 1) {
            WriteValue(out, values[group]);
        } else {
            out << "{";
            for (size_t i = 0; i < width; ++i) {
                out << (i ? ", " : "");
                WriteValue(out, values[group * width + i]);
            }
            out << "}";
        }
        out << " ";
    }
    // The text is passed as an argument and not as the format, so a percent sign in a name is
    // printed as it stands.
    _pConsole->Info("%s\n", out.str().c_str());
}

// The bind comes first because the uniform calls name a location but no primitive: they act on the
// bound one. The bind's own result is not checked separately, so an error from it is found by the
// same bkGetError as one from the call. The primitive stays bound on return.
template <class Call>
bool BKPrimitive::_Set(const char* message, const std::string& name, Call call)
{
    bkBindPrimitive(BK_PRIMITIVE, _hPrimitive);
    // False means the lambda found no runtime call for its arguments; that ends here without a log
    // line.
    if (!call())
        return false;
    if (bkGetError() == BK_NO_ERROR)
        return true;
    // `message` is a format string that receives the uniform's name and then the handle, so its
    // placeholders must keep that order.
    if (_pConsole)
        _pConsole->Message(IConsole::Line, IConsole::Error, message, name.c_str(), _hPrimitive);
    return false;
}

// As in the other SetUniform overloads, `name` only serves the trace and the error message;
// `location` picks the uniform. The lambda may capture by reference because _Set runs it before
// returning.
bool BKPrimitive::SetUniform(const std::string& name, int location, size_t count,
                             const BKprimitive* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform prim[] '%s' prim %08x\n", name, [&] {
        bkUniformpv(location, static_cast<BKsizei>(count), values);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, BKprimitive value)
{
    // A single value is traced as an array of one through its address.
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform prim '%s' prim %08x\n", name, [&] {
        bkUniformp(location, value);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, size_t count,
                             const BKtexture* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform texture[] '%s' prim %08x\n", name, [&] {
        // The count is cast to the runtime's own size type and has to fit it, while the trace
        // shows it uncast.
        bkUniformtv(location, static_cast<BKsizei>(count), values);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, BKtexture value)
{
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform texture '%s' prim %08x\n", name, [&] {
        bkUniformt(location, value);
        return true;
    });
}

// `count` is the number of groups, not of ints: components 3 with count 2 reads six ints, traced
// as two groups in braces. A width outside 1-4 returns false after the bind, with no value set and
// nothing logged.
bool BKPrimitive::SetUniform(const std::string& name, int location, int components, size_t count,
                             const int* values)
{
    // A width outside 1-4 would make the trace read past the caller's values.
    if (components >= 1 && components <= 4)
        _Trace(name, location, static_cast<long long>(count), static_cast<size_t>(components), values);
    return _Set("SetUniform int[][] '%s' prim %08x\n", name, [&] {
        const BKsizei n = static_cast<BKsizei>(count);
        switch (components) {
        case 1: bkUniform1iv(location, n, values); return true;
        case 2: bkUniform2iv(location, n, values); return true;
        case 3: bkUniform3iv(location, n, values); return true;
        case 4: bkUniform4iv(location, n, values); return true;
        default: return false;
        }
    });
}

// `count` is in vectors: 2 stands for eight ints. The vectors are read as one flat run of ints
// starting at the first x, so Vector4i must stay four adjacent ints without padding; the other
// vector arrays depend on the same layout.
bool BKPrimitive::SetUniform(const std::string& name, int location, int count,
                             const Vector4i* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform ivec4[] '%s' prim %08x\n", name, [&] {
        // Null is passed on as null, since forming the address of a member through a null pointer
        // would be undefined.
        bkUniform4iv(location, count, values ? &values->x : nullptr);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, int count,
                             const Vector3i* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform ivec3[] '%s' prim %08x\n", name, [&] {
        bkUniform3iv(location, count, values ? &values->x : nullptr);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, int count,
                             const Vector2i* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform ivec2[] '%s' prim %08x\n", name, [&] {
        bkUniform2iv(location, count, values ? &values->x : nullptr);
        return true;
    });
}

// These ints are separate scalars, so they are traced without braces, unlike the groups of the
// overload with `components`.
bool BKPrimitive::SetUniform(const std::string& name, int location, size_t count,
                             const int* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform int[] '%s' prim %08x\n", name, [&] {
        bkUniform1iv(location, static_cast<BKsizei>(count), values);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, const Vector4i& value)
{
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform vec4 '%s' prim %08x\n", name, [&] {
        // The array call with a count of 1 takes the vector through the address of its first
        // component, so x must come first and the others must follow it directly.
        bkUniform4iv(location, 1, &value.x);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, const Vector3i& value)
{
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform vec3 '%s' prim %08x\n", name, [&] {
        bkUniform3iv(location, 1, &value.x);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, const Vector2i& value)
{
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform vec2 '%s' prim %08x\n", name, [&] {
        bkUniform2iv(location, 1, &value.x);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, int value)
{
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform int '%s' prim %08x\n", name, [&] {
        bkUniform1i(location, value);
        return true;
    });
}

// The floats go over in storage order, row by row from m[0][0], together with the BK_TRUE flag.
// The Matrix33f overload does the same, so a change of layout or flag concerns both.
bool BKPrimitive::SetUniform(const std::string& name, int location, size_t count,
                             const Matrix44f* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform mat4[] '%s' prim %08x\n", name, [&] {
        bkUniformMatrix4fv(location, static_cast<BKsizei>(count), BK_TRUE,
                           values ? &values->m[0][0] : nullptr);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, size_t count,
                             const Matrix33f* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform mat3[] '%s' prim %08x\n", name, [&] {
        bkUniformMatrix3fv(location, static_cast<BKsizei>(count), BK_TRUE,
                           values ? &values->m[0][0] : nullptr);
        return true;
    });
}

// The float vectors follow the pattern of the integer ones: `count` is in vectors, and x of the
// first starts a flat run of floats.
bool BKPrimitive::SetUniform(const std::string& name, int location, int count,
                             const Vector4f* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform vec4[] '%s' prim %08x\n", name, [&] {
        bkUniform4fv(location, count, values ? &values->x : nullptr);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, int count,
                             const Vector3f* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform vec3[] '%s' prim %08x\n", name, [&] {
        bkUniform3fv(location, count, values ? &values->x : nullptr);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, int count,
                             const Vector2f* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform vec2[] '%s' prim %08x\n", name, [&] {
        bkUniform2fv(location, count, values ? &values->x : nullptr);
        return true;
    });
}

// Here `count` is in floats, so three Vector2f passed this way would need a count of 6.
bool BKPrimitive::SetUniform(const std::string& name, int location, int count,
                             const float* values)
{
    _Trace(name, location, static_cast<long long>(count), 1, values);
    return _Set("SetUniform float[] '%s' prim %08x\n", name, [&] {
        bkUniform1fv(location, count, values);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, const Vector4f& value)
{
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform vec4 '%s' prim %08x\n", name, [&] {
        bkUniform4fv(location, 1, &value.x);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, const Vector3f& value)
{
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform vec3 '%s' prim %08x\n", name, [&] {
        bkUniform3fv(location, 1, &value.x);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, const Vector2f& value)
{
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform vec2 '%s' prim %08x\n", name, [&] {
        bkUniform2fv(location, 1, &value.x);
        return true;
    });
}

bool BKPrimitive::SetUniform(const std::string& name, int location, float value)
{
    _Trace(name, location, 1, 1, &value);
    return _Set("SetUniform float '%s' prim %08x\n", name, [&] {
        bkUniform1f(location, value);
        return true;
    });
}

// `blockIndex` picks the block, and `name` is used for the error message alone. Unlike the
// SetUniform overloads, this one leaves no trace.
bool BKPrimitive::SetUniformBlock(const std::string& name, int blockIndex, const IBKBuffer* buffer)
{
    return _Set("SetUniformBlock %s\n", name, [&] {
        // A null buffer is allowed and reaches the runtime as a null handle for that block.
        bkUniformBlockBuffer(blockIndex, buffer ? buffer->GetBKBuffer() : nullptr);
        return true;
    });
}

}
