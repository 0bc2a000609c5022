/*
 * Gives one primitive its own copy of a parameter's value. Init maps the parameter's type to a C++
 * element type, and _InitStorage builds a storage of that type and fills it from the parameter.
 * From then on Set, Get and Apply go to that storage alone, and answer false while there is none.
 * Shutdown tells the delete listeners first and then lets go of everything, which also leaves the
 * object ready for another Init.
 */
#include "effects/parameters/LocalParameterValueSingle.h"

#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "effects/parameters/IParameter.h"
#include "effects/parameters/ParameterStorage.h"
#include "effects/parameters/ReferenceParameterValueSingle.h"

namespace Corvane::Effects {

namespace {

// Zero for the scalar and vector types, identity for the matrices (their default).
template <typename T>
T ZeroValue()
{
    // Value-initialised, so a float or an int starts at 0 instead of an indeterminate value.
    // _InitStorage does not look at the answer of the parameter's Get, so this is what it stores
    // for an element that Get leaves unwritten.
    return T{};
}

}

LocalParameterValueSingle::~LocalParameterValueSingle()
{
    // Runs while the members still exist, so a delete listener can still call back into this
    // object. Virtual calls made from here stop at this class, even for an object of a derived
    // class.
    Shutdown();
}

void LocalParameterValueSingle::Shutdown()
{
    // Fired before the pointers are dropped: a listener can still ask for the reference and the
    // primitive, and read values.
    _listenersDelete.Fire(static_cast<ILocalParameter*>(this));
    // With the set emptied, a second Shutdown, such as the destructor's after an explicit one,
    // notifies nobody again.
    _listenersDelete.Clear();
    // The reference and the primitive belong to others and are only forgotten; the storage is
    // owned here and deleted.
    _reference = nullptr;
    _primitive = nullptr;
    delete _storage;
    _storage = nullptr;
}

// Defined here because the conversion to IReferenceParameter needs the full class, which the
// header only forward declares.
IReferenceParameter* LocalParameterValueSingle::GetReferenceParameter()
{
    return _reference;
}

// Needs _reference set, with a parameter behind it, and _storage already null, since a failure
// leaves _storage as it was.
template <typename T>
bool LocalParameterValueSingle::_InitStorage(int length, bool resizable)
{
    auto* storage = new ParameterStorage<T>();
    if (!storage->Init(_reference->GetMgrEffects(), length, resizable))
    {
        delete storage;
        return false;
    }
    _storage = storage;
    IStorage* pDest = _storage;
    IParameter* pSource = _reference->GetParameter();
    CORVANE_ASSERT(pDest->GetLength() == pSource->GetLength(), "");
    // Copies element by element through the forms for T: a Vec3 parameter of length 2 takes two
    // rounds, i = 0 and 1. A parameter of length 0 copies nothing and still succeeds.
    for (int i = 0; i < pSource->GetLength(); ++i)
    {
        T value = ZeroValue<T>();
        pSource->Get(value, i);
        pDest->Set(value, i);
    }
    return true;
}

bool LocalParameterValueSingle::Init(IBKPrimitive* primitive, ReferenceParameterValueSingle* reference)
{
    IParameter* parameter = reference ? reference->GetParameter() : nullptr;
    if (!parameter)
        return false;
    const TypeSpecifier type = parameter->GetTypeSpecifier();
    // The type is checked before any member changes, so a refused type leaves an earlier copy
    // intact.
    switch (type)
    {
    case kType_Float:
    case kType_Int:
    case kType_Bool:
    case kType_Vec2:
    case kType_Vec3:
    case kType_Vec4:
    case kType_IVec2:
    case kType_IVec3:
    case kType_IVec4:
    case kType_Mat3:
    case kType_Mat4:
    case kType_Sampler2D:
    case kType_Primitive:
        break;
    default:
        GetMgrConsole()->Debug("LocalParameterValueSingle::Init TypeSpecifier\n");
        return false;
    }
    _primitive = primitive;
    _reference = reference;
    // Allows a repeated Init. The null matters as well, because _InitStorage assigns _storage only
    // on success and a stale pointer would otherwise remain.
    delete _storage;
    _storage = nullptr;
    const int length = parameter->GetLength();
    const bool resizable = parameter->IsResizable();
    switch (type)
    {
    case kType_Float: return _InitStorage<float>(length, resizable);
    case kType_Int: return _InitStorage<int>(length, resizable);
    case kType_Bool: return _InitStorage<bool>(length, resizable);
    case kType_Vec2: return _InitStorage<Vector2f>(length, resizable);
    case kType_Vec3: return _InitStorage<Vector3f>(length, resizable);
    case kType_Vec4: return _InitStorage<Vector4f>(length, resizable);
    case kType_IVec2: return _InitStorage<Vector2i>(length, resizable);
    case kType_IVec3: return _InitStorage<Vector3i>(length, resizable);
    case kType_IVec4: return _InitStorage<Vector4i>(length, resizable);
    case kType_Mat3: return _InitStorage<Matrix33f>(length, resizable);
    case kType_Mat4: return _InitStorage<Matrix44f>(length, resizable);
    case kType_Sampler2D: return _InitStorage<BKtexture>(length, resizable);
    // Only kType_Primitive gets here, as the first switch turned the rest away. A new type needs a
    // case in both switches; added to the first alone, it would be stored as BKprimitive.
    default: return _InitStorage<BKprimitive>(length, resizable);
    }
}

bool LocalParameterValueSingle::Apply(IBKPrimitive* primitive, IBKProgram* program, int location)
{
    if (!_storage || !_reference || !_reference->GetParameter())
        return false;
    return _storage->Apply(primitive, program, _reference->GetParameter()->GetName(), location);
}

bool LocalParameterValueSingle::Set(IShader** values, int count)
{
    return _storage ? _storage->Set(values, count) : false;
}
bool LocalParameterValueSingle::Set(IShader* value, int index)
{
    return _storage ? _storage->Set(value, index) : false;
}
// The forms without an index work on element 0 and leave the other elements of a longer value
// alone.
bool LocalParameterValueSingle::Set(IShader* value)
{
    return _storage ? _storage->Set(value, 0) : false;
}
bool LocalParameterValueSingle::Get(IShader*& out, int index)
{
    return _storage ? _storage->Get(out, index) : false;
}
bool LocalParameterValueSingle::Get(IShader*& out)
{
    return _storage ? _storage->Get(out, 0) : false;
}

// Five forms for each type. A value of another type than the storage's element type reaches
// IStorage's default form, which answers false.
#define CORVANE_LOCAL_FORWARD(T)                                                                  \
    bool LocalParameterValueSingle::Set(const T* values, int count)                               \
    {                                                                                             \
        return _storage ? _storage->Set(values, count) : false;                                   \
    }                                                                                             \
    bool LocalParameterValueSingle::Set(const T& value, int index)                                \
    {                                                                                             \
        return _storage ? _storage->Set(value, index) : false;                                    \
    }                                                                                             \
    bool LocalParameterValueSingle::Set(const T& value) { return _storage ? _storage->Set(value, 0) : false; } \
    bool LocalParameterValueSingle::Get(T& out, int index)                                        \
    {                                                                                             \
        return _storage ? _storage->Get(out, index) : false;                                      \
    }                                                                                             \
    bool LocalParameterValueSingle::Get(T& out) { return _storage ? _storage->Get(out, 0) : false; }
// Keep this list equal to the one in the header: a virtual form declared there without a
// definition here fails to link.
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

}
