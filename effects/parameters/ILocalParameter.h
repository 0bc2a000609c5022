/*
 * Interface for a parameter value that belongs to one primitive, tied to both through
 * GetReferenceParameter and GetBKPrimitive. Values go in and come out through overloads of Set and
 * Get, one family for each element type, which macros generate before being undefined again. An
 * implementation overrides just the forms its type supports, and callers learn from the bool
 * whether a form took effect.
 */
#pragma once

#include "beamkit/bk.h"
#include "core/FastDelegate.h"
#include "core/Matrix.h"
#include "core/Vector.h"

#include <string>

namespace Corvane {
class IBKPrimitive;
}

namespace Corvane::Effects {

class IReferenceParameter;
class IShader;

// One primitive's own value of a parameter, uploaded in place of the parameter's value when the
// program is applied to that primitive. Every typed form answers false and changes nothing
// unless the implementation has it.
class ILocalParameter
{
public:
    using ListenerDelete = fastdelegate::FastDelegate1<ILocalParameter*, bool>;

    virtual ~ILocalParameter() {}

    virtual bool AddListenerDelete(ListenerDelete& delegate) = 0;
    virtual bool RemoveListenerDelete(ListenerDelete& delegate) = 0;
    virtual IReferenceParameter* GetReferenceParameter() = 0;
    virtual IBKPrimitive* GetBKPrimitive() = 0;

    virtual bool Set(const std::string& /*value*/) { return false; }
    // Written out by hand because a shader is passed as a plain pointer, where the macro would
    // take it by const reference.
    virtual bool Set(IShader** /*values*/, int /*count*/) { return false; }
    virtual bool Set(IShader* /*value*/, int /*index*/) { return false; }
    virtual bool Set(IShader* /*value*/) { return false; }
// Three forms for each type: several elements with a count, one element by index, and the single
// value. Overriding one Set in a derived class hides the other overloads there unless a using
// declaration brings them back.
#define CORVANE_LOCAL_SET_FORMS(T)                                                                \
    virtual bool Set(const T* /*values*/, int /*count*/) { return false; }                        \
    virtual bool Set(const T& /*value*/, int /*index*/) { return false; }                         \
    virtual bool Set(const T& /*value*/) { return false; }
    CORVANE_LOCAL_SET_FORMS(BKprimitive)
    CORVANE_LOCAL_SET_FORMS(BKtexture)
    CORVANE_LOCAL_SET_FORMS(Matrix44f)
    CORVANE_LOCAL_SET_FORMS(Matrix33f)
    CORVANE_LOCAL_SET_FORMS(Vector4f)
    CORVANE_LOCAL_SET_FORMS(Vector3f)
    CORVANE_LOCAL_SET_FORMS(Vector2f)
    CORVANE_LOCAL_SET_FORMS(float)
    CORVANE_LOCAL_SET_FORMS(Vector4i)
    CORVANE_LOCAL_SET_FORMS(Vector3i)
    CORVANE_LOCAL_SET_FORMS(Vector2i)
    CORVANE_LOCAL_SET_FORMS(int)
    CORVANE_LOCAL_SET_FORMS(bool)
#undef CORVANE_LOCAL_SET_FORMS

    virtual bool Get(std::string& /*out*/) { return false; }
// The out argument is a non-const reference, so its type selects the form and has to match
// exactly: an int variable cannot receive a float.
#define CORVANE_LOCAL_GET_FORMS(T)                                                                \
    virtual bool Get(T& /*out*/, int /*index*/) { return false; }                                 \
    virtual bool Get(T& /*out*/) { return false; }
    CORVANE_LOCAL_GET_FORMS(IShader*)
    CORVANE_LOCAL_GET_FORMS(BKprimitive)
    CORVANE_LOCAL_GET_FORMS(BKtexture)
    CORVANE_LOCAL_GET_FORMS(Matrix44f)
    CORVANE_LOCAL_GET_FORMS(Matrix33f)
    CORVANE_LOCAL_GET_FORMS(Vector4f)
    CORVANE_LOCAL_GET_FORMS(Vector3f)
    CORVANE_LOCAL_GET_FORMS(Vector2f)
    CORVANE_LOCAL_GET_FORMS(float)
    CORVANE_LOCAL_GET_FORMS(Vector4i)
    CORVANE_LOCAL_GET_FORMS(Vector3i)
    CORVANE_LOCAL_GET_FORMS(Vector2i)
    CORVANE_LOCAL_GET_FORMS(int)
    CORVANE_LOCAL_GET_FORMS(bool)
#undef CORVANE_LOCAL_GET_FORMS
};

}
