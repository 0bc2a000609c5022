#pragma once

#include "beamkit/bk.h"
#include "core/FastDelegate.h"
#include "core/Matrix.h"
#include "core/Vector.h"

#include <string>

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
}

namespace Corvane::Effects {

class IShader;
class IValue;

// The value store behind a parameter, in host memory or in a runtime buffer. Each storage
// implements the forms of its own element type; every other form answers false and changes
// nothing.
class IStorage
{
public:
    using ListenerChangeValue = fastdelegate::FastDelegate0<bool>;
    using ListenerChangeLength = fastdelegate::FastDelegate1<int, bool>;

    virtual ~IStorage() = default;

    virtual bool SetLength(int length) = 0;
    virtual int GetLength() = 0;
    // Uploads the values to the primitive at location; name only labels messages.
    virtual bool Apply(IBKPrimitive* primitive, IBKProgram* program, const std::string& name, int location) = 0;
    virtual bool AddListenerChangeValue(ListenerChangeValue& delegate) = 0;
    virtual bool RemoveListenerChangeValue(ListenerChangeValue& delegate) = 0;
    virtual bool AddListenerChangeLength(ListenerChangeLength& delegate) = 0;
    virtual bool RemoveListenerChangeLength(ListenerChangeLength& delegate) = 0;
    virtual IValue* GetValue() = 0;

    virtual bool Set(IShader** /*values*/, int /*count*/) { return false; }
    virtual bool Set(IShader* /*value*/, int /*index*/) { return false; }
#define CORVANE_STORAGE_SET_FORMS(T)                                                              \
    virtual bool Set(const T* /*values*/, int /*count*/) { return false; }                        \
    virtual bool Set(const T& /*value*/, int /*index*/) { return false; }
    CORVANE_STORAGE_SET_FORMS(BKprimitive)
    CORVANE_STORAGE_SET_FORMS(BKtexture)
    CORVANE_STORAGE_SET_FORMS(Matrix44f)
    CORVANE_STORAGE_SET_FORMS(Matrix33f)
    CORVANE_STORAGE_SET_FORMS(Vector4f)
    CORVANE_STORAGE_SET_FORMS(Vector3f)
    CORVANE_STORAGE_SET_FORMS(Vector2f)
    CORVANE_STORAGE_SET_FORMS(float)
    CORVANE_STORAGE_SET_FORMS(Vector4i)
    CORVANE_STORAGE_SET_FORMS(Vector3i)
    CORVANE_STORAGE_SET_FORMS(Vector2i)
    CORVANE_STORAGE_SET_FORMS(int)
    CORVANE_STORAGE_SET_FORMS(bool)
#undef CORVANE_STORAGE_SET_FORMS

    virtual bool Get(IShader*& /*out*/, int /*index*/) { return false; }
    virtual bool Get(BKprimitive& /*out*/, int /*index*/) { return false; }
    virtual bool Get(BKtexture& /*out*/, int /*index*/) { return false; }
    virtual bool Get(Matrix44f& /*out*/, int /*index*/) { return false; }
    virtual bool Get(Matrix33f& /*out*/, int /*index*/) { return false; }
    virtual bool Get(Vector4f& /*out*/, int /*index*/) { return false; }
    virtual bool Get(Vector3f& /*out*/, int /*index*/) { return false; }
    virtual bool Get(Vector2f& /*out*/, int /*index*/) { return false; }
    virtual bool Get(float& /*out*/, int /*index*/) { return false; }
    virtual bool Get(Vector4i& /*out*/, int /*index*/) { return false; }
    virtual bool Get(Vector3i& /*out*/, int /*index*/) { return false; }
    virtual bool Get(Vector2i& /*out*/, int /*index*/) { return false; }
    virtual bool Get(int& /*out*/, int /*index*/) { return false; }
    virtual bool Get(bool& /*out*/, int /*index*/) { return false; }
};

}
