/*
 * Stands in for a real primitive and sends nothing anywhere. Each SetUniform overload passes a
 * label for its own signature to One or Many, which turn the values into text through the Write
 * overloads and append a record to calls. The return value comes from answer, so a test can also
 * play out a failing upload. Records stay in call order until the test clears them.
 */
#pragma once

// A primitive double that records which uniform call each upload made, with its count and values
// flattened to text, so tests can tell the single-value form from an array of one.

#include "beamkit_wrapper/IBKPrimitive.h"

#include <sstream>
#include <string>
#include <vector>

namespace Corvane::Effects::ParameterTests {

class RecordingPrimitive : public IBKPrimitive
{
public:
    // A single int 7 is recorded as form "int" with count -1, an array holding only 7 as "int[]"
    // with count 1. Their values text is the same, so compare the form or the count to tell them
    // apart.
    struct Call
    {
        std::string form; // "int", "int[]", "float", "Vector3f[]", "block", ...
        std::string name;
        // For a block this holds the block index instead of a uniform location.
        int location;
        long count; // -1 for the single-value forms
        std::string values;
    };

    ~RecordingPrimitive() override = default;

    void SetName(const std::string&) override {}
    std::string GetName() override { return "recording"; }
    bool Bind() override { return true; }
    // There is no runtime object or context behind this double, so code under test must not depend
    // on either one.
    BKprimitive GetHandle() override { return 0; }
    IBeamkitContext* GetBKContext() const override { return nullptr; }
    void SetTrace(bool) override {}

    bool SetUniform(const std::string& n, int l, size_t c, const BKprimitive* v) override { return Many("BKprimitive[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, BKprimitive v) override { return One("BKprimitive", n, l, v); }
    bool SetUniform(const std::string& n, int l, size_t c, const BKtexture* v) override { return Many("BKtexture[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, BKtexture v) override { return One("BKtexture", n, l, v); }
    // The unnamed int is dropped and does not appear in the record. The label "ints[]" keeps this
    // overload apart from the plain "int[]" one.
    bool SetUniform(const std::string& n, int l, int, size_t c, const int* v) override { return Many("ints[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, int c, const Vector4i* v) override { return Many("Vector4i[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, int c, const Vector3i* v) override { return Many("Vector3i[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, int c, const Vector2i* v) override { return Many("Vector2i[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, size_t c, const int* v) override { return Many("int[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, const Vector4i& v) override { return One("Vector4i", n, l, v); }
    bool SetUniform(const std::string& n, int l, const Vector3i& v) override { return One("Vector3i", n, l, v); }
    bool SetUniform(const std::string& n, int l, const Vector2i& v) override { return One("Vector2i", n, l, v); }
    bool SetUniform(const std::string& n, int l, int v) override { return One("int", n, l, v); }
    bool SetUniform(const std::string& n, int l, size_t c, const Matrix44f* v) override { return Many("Matrix44f[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, size_t c, const Matrix33f* v) override { return Many("Matrix33f[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, int c, const Vector4f* v) override { return Many("Vector4f[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, int c, const Vector3f* v) override { return Many("Vector3f[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, int c, const Vector2f* v) override { return Many("Vector2f[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, int c, const float* v) override { return Many("float[]", n, l, c, v); }
    bool SetUniform(const std::string& n, int l, const Vector4f& v) override { return One("Vector4f", n, l, v); }
    bool SetUniform(const std::string& n, int l, const Vector3f& v) override { return One("Vector3f", n, l, v); }
    bool SetUniform(const std::string& n, int l, const Vector2f& v) override { return One("Vector2f", n, l, v); }
    bool SetUniform(const std::string& n, int l, float v) override { return One("float", n, l, v); }
    bool SetUniformBlock(const std::string& n, int blockIndex, const IBKBuffer* buffer) override
    {
        std::ostringstream out;
        // Only the address of the buffer is recorded, never its content. A test has to format its
        // expected pointer through a stream in the same way.
        out << static_cast<const void*>(buffer);
        calls.push_back({"block", n, blockIndex, -1, out.str()});
        return answer;
    }

    std::vector<Call> calls;
    // Set to false to make uploads report failure; the call is still recorded first.
    bool answer = true;

private:
    // Fallback for types that can be streamed directly. For the types listed below, the
    // non-template overload is preferred over this one.
    template <typename T>
    static void Write(std::ostream& out, const T& v) { out << v; }
    static void Write(std::ostream& out, const BKtexture& v) { out << static_cast<const void*>(v); }
    // The caller passes the number of components, which must not exceed what the vector's index
    // operator covers.
    template <typename V>
    static void WriteComponents(std::ostream& out, const V& v, int n)
    {
        for (int i = 0; i < n; ++i)
            out << (i ? "," : "") << v[i];
    }
    static void Write(std::ostream& out, const Vector2i& v) { WriteComponents(out, v, 2); }
    static void Write(std::ostream& out, const Vector3i& v) { WriteComponents(out, v, 3); }
    static void Write(std::ostream& out, const Vector4i& v) { WriteComponents(out, v, 4); }
    static void Write(std::ostream& out, const Vector2f& v) { WriteComponents(out, v, 2); }
    static void Write(std::ostream& out, const Vector3f& v) { WriteComponents(out, v, 3); }
    static void Write(std::ostream& out, const Vector4f& v) { WriteComponents(out, v, 4); }
    // Walks the storage with the second index running fastest: i = 5 writes m.m[1][2]. The text
    // follows the layout in memory, not any order a shader would see.
    static void Write(std::ostream& out, const Matrix33f& m)
    {
        for (int i = 0; i < 9; ++i)
            out << (i ? "," : "") << m.m[i / 3][i % 3];
    }
    static void Write(std::ostream& out, const Matrix44f& m)
    {
        for (int i = 0; i < 16; ++i)
            out << (i ? "," : "") << m.m[i / 4][i % 4];
    }

    // The fixed count of -1 marks the single-value form.
    template <typename T>
    bool One(const char* form, const std::string& name, int location, const T& value)
    {
        // Default stream formatting applies, so 0.5f becomes "0.5" and floats keep at most six
        // significant digits.
        std::ostringstream out;
        Write(out, value);
        calls.push_back({form, name, location, -1, out.str()});
        return answer;
    }
    // The count type is a template parameter because some overloads take int and others size_t;
    // both are stored as long.
    template <typename T, typename C>
    bool Many(const char* form, const std::string& name, int location, C count, const T* values)
    {
        std::ostringstream out;
        // With a count of zero no element is read, so values may be null, and the recorded text is
        // empty.
        for (long i = 0; i < static_cast<long>(count); ++i)
        {
            // Elements are separated by semicolons and components by commas: two Vector2i, (1, 2)
            // and (3, 4), become "1,2;3,4".
            out << (i ? ";" : "");
            Write(out, values[i]);
        }
        calls.push_back({form, name, location, static_cast<long>(count), out.str()});
        return answer;
    }
};

}
