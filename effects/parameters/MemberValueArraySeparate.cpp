/*
 * Turns a declared array member into a shader array with a mangled name and a uniform for its
 * length. Init settles the length and creates the access object that declares the array.
 * CollectShader and CollectConstructor then write the declarations and the initial assignments
 * into a module, while VisitTransformations rewrites the class code to use the mangled names. At
 * run time SetLength changes the count and informs the listeners, and ApplyLength uploads it.
 */
#include "effects/parameters/MemberValueArraySeparate.h"
#include "effects/parameters/NewReference.h"

#include "beamkit_wrapper/IBKPrimitive.h"
#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "effects/language/Declaration.h"
#include "effects/language/Expression.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/language/String.h"
#include "effects/language/Type.h"
#include "effects/language/VisitorSyntaxDelegate.h"
#include "effects/parameters/AccessSubscriptSeparate.h"
#include "effects/parameters/ReferenceMember.h"
#include "effects/shaders/IMgrEffects.h"

namespace Corvane::Effects {

MemberValueArraySeparate::~MemberValueArraySeparate()
{
    Shutdown();
    // Shutdown leaves the listeners in place, so they survive a Shutdown followed by a new Init
    // and go only with the object.
    _listenersChangeLength.Clear();
}

bool MemberValueArraySeparate::Init(IMgrEffects* mgr, const VariableDeclaration* declaration, const std::string& prefix,
                                    Result*)
{
    if (!mgr || !declaration || !declaration->GetType() || !declaration->GetIdentifier())
        return false;
    _mgr = mgr;
    _pDecl = declaration;
    _key = mgr->CreateKey();
    // With prefix "m_" and a key whose text is "7", the array is named m_7 and its length uniform
    // m_7Length.
    _nameMangled = prefix + _key.ToString();
    const int storageMode = declaration->IsConst() ? 2 : 0;
    _nameLengthMangled = _nameMangled + "Length";
    _length = 0;
    _resizable = true;

    // A declared length wins over the initialiser: float a[3] gives 3. Without one, an array
    // constructor such as float[](1.0, 2.0) gives its argument count, 2. Either way the length is
    // then fixed.
    const Expression* pExpressionLength = declaration->GetType()->GetLength();
    const Expression* initializer = declaration->GetInitializer();
    if (pExpressionLength)
    {
        CORVANE_ASSERT(kClass_IntConstant == pExpressionLength->GetClass(), "MemberValueArraySeparate");
        // Repeats the asserted condition, so the cast below is never reached with another class
        // even where the assert does not stop the program.
        if (pExpressionLength->GetClass() != kClass_IntConstant)
            return false;
        _length = static_cast<const IntConstant*>(pExpressionLength)->GetValue();
        _resizable = false;
    }
    else if (initializer)
    {
        // Without a declared length, only an array constructor call tells how many elements there
        // are, so another kind of initialiser is refused.
        if (initializer->GetClass() != kClass_FunctionCall)
            return false;
        const auto* call = static_cast<const FunctionCall*>(initializer);
        if (!call->GetType() || !call->GetType()->IsArray())
            return false;
        _length = call->GetCountParameters();
        _resizable = false;
    }

    // Built aside, so that the old access object is deleted only after the new one has
    // initialised.
    auto* access = new AccessSubscriptSeparate();
    if (!access->Init(declaration->GetType()->GetTypeSpecifier(), declaration->GetIdentifier()->GetString(),
                      _nameMangled, _length, storageMode, nullptr))
    {
        delete access;
        return false;
    }
    delete _pAccess;
    _pAccess = access;
    return true;
}

void MemberValueArraySeparate::Shutdown()
{
    delete _pAccess;
    _pAccess = nullptr;
    _length = 0;
    // _mgr is cleared below, so the key is given back once even when the destructor runs Shutdown
    // a second time.
    if (_mgr)
    {
        _mgr->DestroyKey(_key);
        _key = Key::Null();
    }
    _pDecl = nullptr;
    _mgr = nullptr;
}

IReferenceMember* MemberValueArraySeparate::CreateReference(IGraph* graph)
{
    return NewReference<ReferenceMemberValueArraySeparate>(graph, this);
}

bool MemberValueArraySeparate::DestroyReference(IReferenceMember* reference)
{
    delete reference;
    return true;
}

bool MemberValueArraySeparate::CollectConstructor(CompoundStatement* constructor)
{
    if (!_pDecl || !constructor)
        return false;
    const Expression* initializer = _pDecl->GetInitializer();
    // No initialiser means nothing to assign, which counts as success.
    if (!initializer)
        return true;
    if (initializer->GetClass() != kClass_FunctionCall)
        return false;
    const auto* call = static_cast<const FunctionCall*>(initializer);
    // Can differ only when a length was declared: a[3] with two constructor arguments fails here
    // before a statement is added.
    if (call->GetCountParameters() != GetLength())
        return false;
    Module* module = constructor->GetModule();
    for (int i = 0; i < call->GetCountParameters(); ++i)
    {
        // One assignment per element: float[](1.0, 2.0) on m_7 becomes m_7[0] = 1.0 and m_7[1] =
        // 2.0.
        Expression* target = module->CreateSubscript(module->CreateVariable(module->CreateString(_nameMangled.c_str())),
                                                     module->CreateIntConstant(i));
        // Cloned because the declaration keeps its own expression tree, while the new statement
        // needs nodes made in the constructor's module.
        Expression* value = call->GetParameters()[static_cast<size_t>(i)]->Clone(module);
        constructor->AddStatement(
            module->CreateExpressionStatement(module->CreateAssignment(static_cast<Operator>(0), target, value)));
    }
    return true;
}

bool MemberValueArraySeparate::CollectShader(Module* module)
{
    if (!_pAccess || !module || !_pAccess->CollectShader(module))
        return false;
    VariableDeclaration* length = module->CreateVariableDeclaration(
        module->CreateType(kType_Int), module->CreateString(_nameLengthMangled.c_str()), nullptr);
    // A uniform, so that ApplyLength can change the count without a new shader text.
    length->SetStorageQualifier(kStorage_Uniform);
    module->AddVariableDeclaration(module->CreateDeclarationStatement(length));
    return true;
}

bool MemberValueArraySeparate::VisitTransformations(DelegateTransformation& delegate)
{
    if (!_pAccess || !_pAccess->VisitTransformations(delegate))
        return false;
    using Walker = TVisitorSyntaxDelegate<FieldSelection, TIParentSyntax<Expression>>;
    // The visitor is a local object, so the delegate may use it only during the call below.
    Walker visitor(Walker::Delegate(this, &MemberValueArraySeparate::_OnFieldSelection));
    return delegate(kClass_FieldSelection, &visitor);
}

// Answers true for selections on other objects, so the walk goes on. For a member named weights,
// weights.length becomes the length uniform, while weights.x answers false, since an array has no
// other field.
bool MemberValueArraySeparate::_OnFieldSelection(FieldSelection* selection, TIParentSyntax<Expression>* parent)
{
    const Expression* object = selection->GetExpression();
    if (!object || object->GetClass() != kClass_Variable || !_pDecl)
        return true;
    const String* identifier = static_cast<const Variable*>(object)->GetIdentifier();
    if (!identifier || identifier->GetString() != _pDecl->GetIdentifier()->GetString())
        return true;
    if (!selection->GetField() || selection->GetField()->GetString() != "length" || !parent)
        return false;
    Module* module = selection->GetModule();
    Variable* length = module->CreateVariable(module->CreateString(_nameLengthMangled.c_str()));
    // If the parent refuses the replacement, the new variable is handed to the module, as nothing
    // in the tree refers to it.
    if (!parent->SetReplacement(length))
    {
        module->AddExpression(length);
        return false;
    }
    return true;
}

bool MemberValueArraySeparate::SetLength(int length)
{
    // Tested before resizability, so a fixed array accepts its own length, and listeners hear only
    // of real changes.
    if (length == _length)
        return true;
    if (!_resizable)
    {
        GetMgrConsole()->Debug("MemberValueArraySeparate::SetLength Not Resizable\n");
        return false;
    }
    if (length < 0)
        return false;
    // Stored and passed to the access object before firing, so listeners already see the new
    // length. It stays in force even if a listener answers false.
    _length = length;
    if (_pAccess)
        _pAccess->OnChangeLength(length);
    return _listenersChangeLength.Fire(static_cast<IMember*>(this));
}

bool MemberValueArraySeparate::ApplyLength(IBKPrimitive* primitive, IBKProgram*, int location)
{
    // The location must be that of the length uniform. A null primitive and a failed upload end in
    // the same message and answer.
    if (!primitive || !primitive->SetUniform(_nameLengthMangled, location, GetLength()))
    {
        GetMgrConsole()->Debug("MemberValueArraySeparate::ApplyLength Set Uniform\n");
        return false;
    }
    return true;
}

std::string MemberValueArraySeparate::GetType()
{
    // Goes through the virtual GetTypeSpecifier, so an override there changes this text too.
    return TypeSpecifierToString(GetTypeSpecifier());
}

TypeSpecifier MemberValueArraySeparate::GetTypeSpecifier()
{
    return _pDecl && _pDecl->GetType() ? _pDecl->GetType()->GetTypeSpecifier() : kType_Void;
}

std::string MemberValueArraySeparate::GetName()
{
    return _pDecl && _pDecl->GetIdentifier() ? _pDecl->GetIdentifier()->GetString() : std::string();
}

}
