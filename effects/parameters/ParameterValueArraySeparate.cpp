/*
 * Builds an array parameter from its declaration, keeps its length in step with the storage, and
 * connects both to the shader program. Init derives the generated names, then creates the storage,
 * then the access object, and last evaluates the initializer. Changes travel upwards: the storage
 * reports a new value to _OnChangeValue, which passes it to the parameter's own listeners, while
 * SetLength reports a new length after the added elements have their values. For the program,
 * CollectShader adds the declarations, VisitTransformations rewrites the uses in the source, and
 * ApplyStorage and ApplyLength supply the data.
 */
#include "effects/parameters/ParameterValueArraySeparate.h"
#include "effects/parameters/NewReference.h"

#include "beamkit_wrapper/IBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/Module.h"
#include "effects/language/String.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/AccessBuffer.h"
#include "effects/parameters/ParameterStorageBuffer.h"
#include "effects/parameters/ParameterValueExpression.h"
#include "effects/parameters/ReferenceParameterValueArraySeparate.h"
#include "effects/shaders/IMgrEffects.h"

namespace Corvane::Effects {

namespace {

template <typename T>
IStorage* MakeBufferStorage(IMgrEffects* mgr, ParameterValueArray* owner, int length, bool resizable)
{
    // The storage takes the block name from its owner, so the parameter itself is handed in and
    // must outlive the storage. The caller owns the result; null means that no buffer value could
    // be made.
    auto* storage = new ParameterStorageApplyBuffer<ParameterStorageBuffer<ParameterValueArray, T>>();
    if (!storage->Init(mgr, owner, length, resizable))
    {
        delete storage;
        return nullptr;
    }
    return storage;
}

// An array constructor: a constructor call whose constructed type is an array type.
const FunctionCall* ArrayConstructor(const Expression* expression)
{
    // Null is a normal answer and means that the initializer is absent or is a single expression.
    // The class is tested before the cast because the cast itself checks nothing.
    if (!expression || expression->GetClass() != kClass_FunctionCall)
        return nullptr;
    const FunctionCall* call = static_cast<const FunctionCall*>(expression);
    return call->GetType() && call->GetType()->IsArray() ? call : nullptr;
}

}

ParameterValueArraySeparate::~ParameterValueArraySeparate()
{
    // Shutdown can run twice without harm: it resets the key and the pointers it has released.
    Shutdown();
}

bool ParameterValueArraySeparate::Init(IMgrEffects* mgr, const VariableDeclaration* declaration,
                                       const std::string& prefix, Result* result)
{
    ParameterValueArray::Init(mgr);
    _pDecl = declaration;
    if (!_pDecl || !_pDecl->GetType() || !_pDecl->GetIdentifier())
        return false;
    // The key is taken before the length is checked. If Init fails further down, Shutdown still
    // gives the key back, at the latest from the destructor.
    _key = mgr ? mgr->CreateKey() : Key::Null();

    const Expression* declaredLength = _pDecl->GetType()->GetLength();
    if (declaredLength)
    {
        CORVANE_ASSERT(kClass_IntConstant == _pDecl->GetType()->GetLength()->GetClass(), "");
        // Only a constant states a length; anything else, or a negative count, leaves no array
        // that a storage could hold.
        if (declaredLength->GetClass() != kClass_IntConstant)
            return false;
        // A stated size fixes the array: "float a[4]" gives length 4 and not resizable. Zero is
        // let through; only a negative size is refused.
        _length = static_cast<const IntConstant*>(declaredLength)->GetValue();
        _resizable = false;
        if (_length < 0)
        {
            _length = 0;
            return false;
        }
    }
    else
    {
        _resizable = true;
        // With an open size the constructor's arguments are counted, so three arguments give a
        // starting length of 3. A single-value initializer or none starts the array empty, and
        // SetLength can extend it later.
        const FunctionCall* call = ArrayConstructor(_pDecl->GetInitializer());
        _length = call ? call->GetCountParameters() : 0;
    }

    // The names must be ready before the storage is set up, because the access object receives the
    // mangled name there. With prefix "p" and a key that prints as 7, the block is "p7" and the
    // length uniform "p7Length".
    _nameMangled = prefix + _key.ToString();
    _nameLengthMangled = _nameMangled + "Length";
    return _InitStorage(_pDecl->GetType()->GetTypeSpecifier(), _length, result);
}

bool ParameterValueArraySeparate::_InitStorage(TypeSpecifier type, int length, Result* result)
{
    if (length < 0)
        return false;
    // The storage comes first, since the access object registers with it for length changes.
    if (!_InitStorageBuffer(_mgr, type, length, _resizable) || !_InitAccessBuffer(type, length, _resizable))
        return false;
    // From here on, a changed length no longer counts as a change of the program's structure; see
    // _FireChangeLength.
    _buffer = true;
    const Expression* initializer = _pDecl->GetInitializer();
    if (!initializer)
        return true;
    if (!_InitializeValueArray(result, _pStorage, type, initializer))
    {
        // Adds the parameter's name to the messages, so that the reader can tell which declaration
        // failed.
        if (result)
            result->Add(_GetName());
        return false;
    }
    // The storage has the last word on the count once the initializer has been applied.
    _length = _pStorage->GetLength();
    return true;
}

bool ParameterValueArraySeparate::_InitStorageBuffer(IMgrEffects* mgr, TypeSpecifier type, int length, bool resizable)
{
    IStorage* storage = nullptr;
    // Chooses the C++ element type for the declared shader type. A type outside the list fails
    // before the present storage is touched.
    switch (type)
    {
    case kType_Int: storage = MakeBufferStorage<int>(mgr, this, length, resizable); break;
    case kType_Float: storage = MakeBufferStorage<float>(mgr, this, length, resizable); break;
    case kType_Bool: storage = MakeBufferStorage<bool>(mgr, this, length, resizable); break;
    case kType_Vec2: storage = MakeBufferStorage<Vector2f>(mgr, this, length, resizable); break;
    case kType_Vec3: storage = MakeBufferStorage<Vector3f>(mgr, this, length, resizable); break;
    case kType_Vec4: storage = MakeBufferStorage<Vector4f>(mgr, this, length, resizable); break;
    case kType_IVec2: storage = MakeBufferStorage<Vector2i>(mgr, this, length, resizable); break;
    case kType_IVec3: storage = MakeBufferStorage<Vector3i>(mgr, this, length, resizable); break;
    case kType_IVec4: storage = MakeBufferStorage<Vector4i>(mgr, this, length, resizable); break;
    case kType_Mat3: storage = MakeBufferStorage<Matrix33f>(mgr, this, length, resizable); break;
    case kType_Mat4: storage = MakeBufferStorage<Matrix44f>(mgr, this, length, resizable); break;
    // All three sampler kinds store the same texture handle type.
    case kType_Sampler2D:
    case kType_Sampler3D:
    case kType_SamplerCube: storage = MakeBufferStorage<BKtexture>(mgr, this, length, resizable); break;
    case kType_Primitive: storage = MakeBufferStorage<BKprimitive>(mgr, this, length, resizable); break;
    default: return false;
    }
    if (!storage)
        return false;
    // The storage calls back into this object. The pointer stays valid because the parameter owns
    // the storage and deletes it in Shutdown, which its destructor runs.
    IStorage::ListenerChangeValue listener(this, &ParameterValueArraySeparate::_OnChangeValue);
    storage->AddListenerChangeValue(listener);
    // The old storage is given up only now that the new one is complete, so a failure above leaves
    // the parameter with what it had.
    delete _pStorage;
    _pStorage = storage;
    return true;
}

bool ParameterValueArraySeparate::_InitAccessBuffer(TypeSpecifier type, int length, bool resizable)
{
    auto* access = new AccessBuffer();
    if (!access->Init(type, _GetName(), _nameMangled, length))
    {
        delete access;
        return false;
    }
    // An array of fixed size refuses SetLength, so its access object keeps the length given above
    // and needs no listener.
    if (resizable && _pStorage)
    {
        IStorage::ListenerChangeLength listener(access, &AccessBuffer::OnChangeLength);
        _pStorage->AddListenerChangeLength(listener);
    }
    // The former storage, which could still have called the old access object, has already been
    // replaced when _InitStorage gets here.
    delete _pAccess;
    _pAccess = access;
    return true;
}

void ParameterValueArraySeparate::Shutdown()
{
    // A null key means that none is held, either because Init had no manager or because it was
    // already given back.
    if (_mgr && _key != Key::Null())
        _mgr->DestroyKey(_key);
    _key = Key::Null();
    _ShutdownStorage();
    _pDecl = nullptr;
}

void ParameterValueArraySeparate::_ShutdownStorage()
{
    // The storage goes first because its length listener may point at the access object.
    delete _pStorage;
    _pStorage = nullptr;
    delete _pAccess;
    _pAccess = nullptr;
}

bool ParameterValueArraySeparate::SetLength(int length)
{
    if (!_resizable)
    {
        GetMgrConsole()->Debug("ParameterValueArraySeparate::SetLength Not Resizable\n");
        return false;
    }
    // An unchanged length succeeds without touching the storage or firing listeners.
    if (length == _length)
        return true;
    if (!_pStorage)
    {
        CORVANE_ASSERT(_pStorage != NULL, "");
        return false;
    }
    // A storage here never holds a negative count.
    if (length < 0)
        return false;
    // Kept for the rollback and as the first index to fill. Going from 2 to 5 fills elements 2, 3
    // and 4; if one of them fails, the storage returns to 2.
    const int previous = _length;
    if (!_pStorage->SetLength(length))
    {
        // The storage may have taken the length before one of its listeners refused: the
        // reported length always follows what the storage holds.
        _length = _pStorage->GetLength();
        return false;
    }
    if (!_InitializeValueArrayPartial(_pDecl ? _pDecl->GetType()->GetTypeSpecifier() : kType_Void, previous, length,
                                      nullptr))
    {
        // Elements that could not be given their value are taken away again, so a failed call
        // leaves the parameter as it was.
        _pStorage->SetLength(previous);
        _length = _pStorage->GetLength();
        return false;
    }
    // Stored before the listeners fire, so that a listener asking for GetLength sees the new
    // count. A false answer from a listener is passed on, but the length stays changed.
    _length = length;
    return _FireChangeLength(length, false);
}

bool ParameterValueArraySeparate::_InitializeValueArrayPartial(TypeSpecifier type, int from, int to, Result*)
{
    const Expression* initializer = _pDecl ? _pDecl->GetInitializer() : nullptr;
    // Shrinking adds nothing to fill. An array constructor lists values for its own elements only
    // and has none for later ones, so added elements keep what the storage gave them. A
    // single-value initializer is applied to each added element instead.
    if (to <= from || !initializer || ArrayConstructor(initializer))
        return true;
    // Evaluation needs somewhere to put its messages, but a resize has no one to show them to; the
    // caller learns of a failure from the result alone.
    Result discarded;
    for (int i = from; i < to; ++i)
    {
        if (!_InitializeValue(&discarded, _pStorage, i, type, initializer))
            return false;
    }
    return true;
}

bool ParameterValueArraySeparate::_FireChangeLength(int, bool rebuilt)
{
    // Both sets get their turn even if the first one refuses, and the answers are combined
    // afterwards.
    const bool length = _listenersChangeLength.Fire(static_cast<IParameter*>(this));
    bool structure = true;
    // A buffer can change its length without a new program, so structure listeners are spared
    // unless the storage was rebuilt or is not a buffer.
    if (!_buffer || rebuilt)
        structure = _listenersChangeStructure.Fire(static_cast<IParameter*>(this));
    return length && structure;
}

bool ParameterValueArraySeparate::_OnChangeValue()
{
    // Passes the storage's report on with this parameter as the argument, since the listeners know
    // the parameter and not its storage.
    return _listenersChangeValue.Fire(static_cast<IParameter*>(this));
}

bool ParameterValueArraySeparate::CollectShader(Module* module)
{
    if (!_pAccess)
    {
        CORVANE_ASSERT(_pAccess, "");
        return false;
    }
    return _pAccess->CollectShader(module) && _CreateDeclarationLength(module);
}

bool ParameterValueArraySeparate::_CreateDeclarationLength(Module* module)
{
    if (!module)
        return false;
    // Declares the length as a uniform int without an initializer; its value arrives through
    // ApplyLength.
    VariableDeclaration* declaration = module->CreateVariableDeclaration(
        module->CreateType(kType_Int), module->CreateString(_nameLengthMangled.c_str()), nullptr);
    declaration->SetStorageQualifier(kStorage_Uniform);
    module->AddVariableDeclaration(module->CreateDeclarationStatement(declaration));
    return true;
}

bool ParameterValueArraySeparate::VisitTransformations(DelegateTransformation& delegate)
{
    if (!_pAccess)
    {
        CORVANE_ASSERT(_pAccess, "");
        return false;
    }
    if (!_pAccess->VisitTransformations(delegate))
        return false;
    return _VisitTransformationsLength(delegate);
}

bool ParameterValueArraySeparate::_VisitTransformationsLength(DelegateTransformation& delegate)
{
    using Walker = TVisitorSyntaxDelegate<FieldSelection, TIParentSyntax<Expression>>;
    // The handler is a const method, so the object is passed as const to match it. The walker
    // lives on the stack and may be used only while the delegate call below runs.
    Walker visitor(Walker::Delegate(static_cast<const ParameterValueArraySeparate*>(this),
                                    &ParameterValueArraySeparate::_ReplaceReferenceLength));
    return delegate(kClass_FieldSelection, &visitor);
}

bool ParameterValueArraySeparate::_ReplaceReferenceLength(FieldSelection* selection, TIParentSyntax<Expression>* parent) const
{
    const Expression* object = selection->GetExpression();
    // A selection on something other than a plain variable, or on a variable of another name, is
    // not this array's concern. True lets the walk go on.
    if (!object || object->GetClass() != kClass_Variable)
        return true;
    const String* identifier = static_cast<const Variable*>(object)->GetIdentifier();
    if (!identifier || identifier->GetString() != _GetName())
        return true;
    // The array itself has no field but length, so another one, as in "name.size", is reported as
    // a failure.
    if (!selection->GetField() || selection->GetField()->GetString() != "length")
        return false;
    // Without a parent there is no place to put a replacement, so the selection stays as it is.
    if (!parent)
        return true;
    Module* module = selection->GetModule();
    Variable* length = module->CreateVariable(module->CreateString(_nameLengthMangled.c_str()));
    // The new variable takes over the source range of the selection, so that it still refers to
    // the place the user wrote.
    length->SetRange(selection);
    // "name.length" now reads the length uniform. If the parent does not take the new node, it
    // still belongs to this method and is deleted here.
    if (!parent->SetReplacement(length))
        delete length;
    return true;
}

bool ParameterValueArraySeparate::ApplyStorage(IBKPrimitive* primitive, IBKProgram* program, int location)
{
    if (!_pStorage)
    {
        CORVANE_ASSERT(_pStorage, "");
        return false;
    }
    return _pStorage->Apply(primitive, program, _nameMangled, location);
}

bool ParameterValueArraySeparate::ApplyLength(IBKPrimitive* primitive, IBKProgram* program, int)
{
    // The count is read from the storage and not from _length, so the uniform matches the elements
    // actually held.
    if (!_pStorage || !_pStorage->GetValue())
    {
        CORVANE_ASSERT(_pStorage, "");
        return false;
    }
    return _ApplyLength(primitive, program, _pStorage->GetValue()->GetLength());
}

bool ParameterValueArraySeparate::_ApplyLength(IBKPrimitive* primitive, IBKProgram* program, int value)
{
    // The location passed to ApplyLength is not used; the uniform is looked up by its own name.
    // Without a program the location is -1, and the name is still handed over with it.
    const int location = program ? program->GetLocationUniform(_nameLengthMangled.c_str()) : -1;
    if (!primitive || !primitive->SetUniform(_nameLengthMangled, location, value))
    {
        GetMgrConsole()->Debug("ParameterValueArraySeparate::_ApplyLength Set Uniform\n");
        return false;
    }
    return true;
}

IReferenceParameter* ParameterValueArraySeparate::CreateReference(IGraph* graph)
{
    return NewReference<ReferenceParameterValueArraySeparate>(graph, this);
}

bool ParameterValueArraySeparate::DestroyReference(IReferenceParameter* reference)
{
    // The reference must come from CreateReference and is gone after the call. Null does nothing,
    // as delete ignores it.
    delete reference;
    return true;
}

TypeSpecifier ParameterValueArraySeparate::GetTypeSpecifier()
{
    // Before Init and after Shutdown there is no declaration, and the type reads as void.
    return _pDecl && _pDecl->GetType() ? _pDecl->GetType()->GetTypeSpecifier() : kType_Void;
}

std::string ParameterValueArraySeparate::GetType()
{
    return TypeSpecifierToString(GetTypeSpecifier());
}

std::string ParameterValueArraySeparate::_GetName() const
{
    return _pDecl && _pDecl->GetIdentifier() ? _pDecl->GetIdentifier()->GetString() : std::string();
}

bool ParameterValueArraySeparate::GetAsString(std::string& out, int index) const
{
    IValue* value = _pStorage ? _pStorage->GetValue() : nullptr;
    return value ? value->GetValueAsString(out, index) : false;
}

bool ParameterValueArraySeparate::GetAsString(std::string& out) const
{
    IValue* value = _pStorage ? _pStorage->GetValue() : nullptr;
    return value ? value->GetValueAsString(out) : false;
}

template <typename T>
bool ParameterValueArraySeparate::_SetArray(const T* values, int count)
{
    if (!_pStorage)
    {
        CORVANE_ASSERT(_pStorage != NULL, "");
        return false;
    }
    return _pStorage->Set(values, count);
}

template <typename T>
bool ParameterValueArraySeparate::_SetElement(const T& value, int index)
{
    if (!_pStorage)
    {
        CORVANE_ASSERT(_pStorage != NULL, "");
        return false;
    }
    // The reference may point into this array's own elements; the copy keeps the value steady
    // while the storage is being written.
    const T copy = value;
    return _pStorage->Set(copy, index);
}

template <typename T>
bool ParameterValueArraySeparate::_GetElement(T& out, int index)
{
    if (!_pStorage)
    {
        CORVANE_ASSERT(_pStorage != NULL, "");
        return false;
    }
    return _pStorage->Get(out, index);
}

// One line per element type defines the three forms. Arg is the parameter type of the
// single-element Set: by value for handles and scalars, by const reference for vectors and
// matrices. T is named explicitly in _SetElement so that it does not depend on Arg.
#define CORVANE_ARRAY_FORMS(T, Arg)                                                               \
    bool ParameterValueArraySeparate::Set(const T* values, int count) { return _SetArray(values, count); } \
    bool ParameterValueArraySeparate::Set(Arg value, int index) { return _SetElement<T>(value, index); }  \
    bool ParameterValueArraySeparate::Get(T& out, int index) { return _GetElement(out, index); }
// The forms exist for each listed type, whatever type the array holds; the storage decides whether
// a call is accepted. This list must match the one in the header.
CORVANE_ARRAY_FORMS(BKprimitive, BKprimitive)
CORVANE_ARRAY_FORMS(BKtexture, BKtexture)
CORVANE_ARRAY_FORMS(Matrix44f, const Matrix44f&)
CORVANE_ARRAY_FORMS(Matrix33f, const Matrix33f&)
CORVANE_ARRAY_FORMS(Vector4f, const Vector4f&)
CORVANE_ARRAY_FORMS(Vector3f, const Vector3f&)
CORVANE_ARRAY_FORMS(Vector2f, const Vector2f&)
CORVANE_ARRAY_FORMS(float, float)
CORVANE_ARRAY_FORMS(Vector4i, const Vector4i&)
CORVANE_ARRAY_FORMS(Vector3i, const Vector3i&)
CORVANE_ARRAY_FORMS(Vector2i, const Vector2i&)
CORVANE_ARRAY_FORMS(int, int)
CORVANE_ARRAY_FORMS(bool, bool)
#undef CORVANE_ARRAY_FORMS

}
