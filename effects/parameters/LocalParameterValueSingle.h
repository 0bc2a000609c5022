/*
 * Declares a per-primitive value copy that sits behind the ILocalParameter interface. Init ties it
 * to a reference parameter and a primitive and fills an owned storage; the typed Set and Get forms
 * then work on that storage, and Apply uploads it. Shutdown, also run by the destructor, announces
 * the end to the delete listeners and frees the storage.
 */
#pragma once

#include "effects/parameters/ILocalParameter.h"
#include "effects/parameters/ListenerSet.h"

namespace Corvane {
class IBKProgram;
}

namespace Corvane::Effects {

class IStorage;
class ReferenceParameterValueSingle;

// A private copy of a single-value parameter's value for one primitive. Later changes of the
// parameter do not reach it, and its own changes notify nobody.
class LocalParameterValueSingle : public ILocalParameter
{
public:
    // Holds no storage yet, so Set, Get and Apply answer false until Init has succeeded.
    LocalParameterValueSingle() = default;
    ~LocalParameterValueSingle() override;
    // Not copyable: two objects holding the same _storage would both delete it.
    LocalParameterValueSingle(const LocalParameterValueSingle&) = delete;
    LocalParameterValueSingle& operator=(const LocalParameterValueSingle&) = delete;

    // A delegate added twice is held once, so it is called once.
    bool AddListenerDelete(ListenerDelete& delegate) override { return _listenersDelete.Add(delegate); }
    bool RemoveListenerDelete(ListenerDelete& delegate) override { return _listenersDelete.Remove(delegate); }
    IReferenceParameter* GetReferenceParameter() override;
    // Null before Init and again after Shutdown.
    IBKPrimitive* GetBKPrimitive() override { return _primitive; }

    using ILocalParameter::Get;
    using ILocalParameter::Set;
    bool Set(IShader** values, int count) override;
    bool Set(IShader* value, int index) override;
    bool Set(IShader* value) override;
    bool Get(IShader*& out, int index) override;
    bool Get(IShader*& out) override;
#define CORVANE_LOCAL_FORWARD(T)                                                                  \
    bool Set(const T* values, int count) override;                                                \
    bool Set(const T& value, int index) override;                                                 \
    bool Set(const T& value) override;                                                            \
    bool Get(T& out, int index) override;                                                         \
    bool Get(T& out) override;
    CORVANE_LOCAL_FORWARD(BKprimitive)
    CORVANE_LOCAL_FORWARD(BKtexture)
    CORVANE_LOCAL_FORWARD(Matrix44f)
    CORVANE_LOCAL_FORWARD(Matrix33f)
    CORVANE_LOCAL_FORWARD(Vector4f)
    CORVANE_LOCAL_FORWARD(Vector3f)
    CORVANE_LOCAL_FORWARD(Vector2f)
    CORVANE_LOCAL_FORWARD(float)
    CORVANE_LOCAL_FORWARD(Vector4i)
    CORVANE_LOCAL_FORWARD(Vector3i)
    CORVANE_LOCAL_FORWARD(Vector2i)
    CORVANE_LOCAL_FORWARD(int)
    CORVANE_LOCAL_FORWARD(bool)
#undef CORVANE_LOCAL_FORWARD

    // location: the one the caller looked up for the parameter's mangled name.
    virtual bool Apply(IBKPrimitive* primitive, IBKProgram* program, int location);

    // False for a null reference, a reference without a parameter, or a type that has no storage
    // here. Length and resizability are taken from the parameter.
    bool Init(IBKPrimitive* primitive, ReferenceParameterValueSingle* reference);
    void Shutdown();

protected:
    // Defined in the .cpp, so it can be instantiated only there.
    template <typename T>
    bool _InitStorage(int length, bool resizable);

    // Not owned; it must stay valid until Shutdown, because Apply reads the parameter's name
    // through it.
    ReferenceParameterValueSingle* _reference = nullptr;
    IBKPrimitive* _primitive = nullptr;
    // Owned; replaced by Init and deleted by Shutdown.
    IStorage* _storage = nullptr;
    ListenerSet<ListenerDelete> _listenersDelete;
};

}
