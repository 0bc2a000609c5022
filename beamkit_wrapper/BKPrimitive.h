/*
 * Declares the wrapper that owns one runtime primitive handle and sets uniforms on it. An object
 * is made empty, gets its handle from Init or InitNull, takes values through the setters and gives
 * the handle up in Shutdown, which the destructor also runs. The setters share the two protected
 * templates, one for tracing and one for binding and error checking.
 */
#pragma once

#include "beamkit_wrapper/IBKPrimitive.h"

namespace Corvane {

class IMgrConsole;

class BKPrimitive : public IBKPrimitive
{
public:
    // Until Init the handle is 0 and the console null, so a setter called this early would bind
    // primitive 0 and log nothing.
    BKPrimitive() = default;
    ~BKPrimitive() override;
    // A copy would hold the same handle, and both objects would delete it.
    BKPrimitive(const BKPrimitive&) = delete;
    BKPrimitive& operator=(const BKPrimitive&) = delete;

    // False when the runtime hands out no primitive: handle 0 is the context's default primitive,
    // and uniforms set through this object would silently land there.
    bool Init(IBeamkitContext* context);
    // The context's null primitive: handle 0 without a runtime call.
    bool InitNull(IBeamkitContext* context);
    // Can be repeated: the handle is 0 after the first call. The name and the runtime context are
    // kept.
    void Shutdown();

    void SetName(const std::string& name) override;
    std::string GetName() override;
    bool Bind() override;
    BKprimitive GetHandle() override;
    IBeamkitContext* GetBKContext() const override;
    // In the array overloads `count` is in elements of the pointed-to type, so two Vector3i are
    // count 2. The overload with `components` is the exception and counts groups of ints.
    bool SetUniform(const std::string& name, int location, size_t count,
                    const BKprimitive* values) override;
    bool SetUniform(const std::string& name, int location, BKprimitive value) override;
    bool SetUniform(const std::string& name, int location, size_t count,
                    const BKtexture* values) override;
    bool SetUniform(const std::string& name, int location, BKtexture value) override;
    bool SetUniform(const std::string& name, int location, int components, size_t count,
                    const int* values) override;
    bool SetUniform(const std::string& name, int location, int count,
                    const Vector4i* values) override;
    bool SetUniform(const std::string& name, int location, int count,
                    const Vector3i* values) override;
    bool SetUniform(const std::string& name, int location, int count,
                    const Vector2i* values) override;
    bool SetUniform(const std::string& name, int location, size_t count,
                    const int* values) override;
    bool SetUniform(const std::string& name, int location, const Vector4i& value) override;
    bool SetUniform(const std::string& name, int location, const Vector3i& value) override;
    bool SetUniform(const std::string& name, int location, const Vector2i& value) override;
    bool SetUniform(const std::string& name, int location, int value) override;
    bool SetUniform(const std::string& name, int location, size_t count,
                    const Matrix44f* values) override;
    bool SetUniform(const std::string& name, int location, size_t count,
                    const Matrix33f* values) override;
    bool SetUniform(const std::string& name, int location, int count,
                    const Vector4f* values) override;
    bool SetUniform(const std::string& name, int location, int count,
                    const Vector3f* values) override;
    bool SetUniform(const std::string& name, int location, int count,
                    const Vector2f* values) override;
    bool SetUniform(const std::string& name, int location, int count,
                    const float* values) override;
    bool SetUniform(const std::string& name, int location, const Vector4f& value) override;
    bool SetUniform(const std::string& name, int location, const Vector3f& value) override;
    bool SetUniform(const std::string& name, int location, const Vector2f& value) override;
    bool SetUniform(const std::string& name, int location, float value) override;
    bool SetUniformBlock(const std::string& name, int blockIndex,
                         const IBKBuffer* buffer) override;
    void SetTrace(bool trace) override;

    static bool s_bTrace;

protected:
    // Either flag is enough; _Trace also needs a console before it prints.
    bool _Tracing() const { return _bTrace || s_bTrace; }
    // Both templates are defined in the source file, so they can be used only from there.
    template <class T>
    void _Trace(const std::string& name, int location, long long count, size_t width,
                const T* values);
    // Binds, runs the call, then reads the error register; logs `message` on an error.
    template <class Call>
    bool _Set(const char* message, const std::string& name, Call call);

    // Borrowed, and handed back by GetBKContext; null after Shutdown.
    IBeamkitContext* _pContext = nullptr;
    void* _runtime = nullptr; // the runtime context of _pContext, kept past that object
    // Borrowed from the context at Init. Null turns off traces and error messages but does not
    // change what the setters return.
    IMgrConsole* _pConsole = nullptr;
    // 0 stands for the null primitive as well as for an object before Init or after Shutdown; in
    // these cases there is nothing to delete.
    BKprimitive _hPrimitive = 0;
    // Kept here so that GetName needs no runtime call and traces can start with it.
    std::string _name;
    bool _bTrace = false;
};

}
