#pragma once

#include "core/FastDelegate.h"
#include "effects/language/SyntaxEnumerations.h"

#include <string>

namespace Corvane::Effects {

class CompoundStatement;
class IGraph;
class IReferenceMember;
class Module;
class Visitor;

// A member variable of a shader class: state of one shader instance, declared in the compiled
// module, given its starting value by the generated constructor, never set from the host.
class IMember
{
public:
    using ListenerChangeLength = fastdelegate::FastDelegate1<IMember*, bool>;
    using DelegateTransformation = fastdelegate::FastDelegate2<Class, Visitor*, bool>;

    virtual ~IMember() {}

    virtual bool AddListenerChangeLength(ListenerChangeLength& delegate) = 0;
    virtual bool RemoveListenerChangeLength(ListenerChangeLength& delegate) = 0;
    virtual IReferenceMember* CreateReference(IGraph* graph) = 0;
    virtual bool DestroyReference(IReferenceMember* reference) = 0;
    virtual bool CollectConstructor(CompoundStatement* constructor) = 0;
    virtual bool CollectShader(Module* module) = 0;
    virtual bool VisitTransformations(DelegateTransformation& delegate) = 0;
    virtual std::string GetType() = 0;
    virtual std::string GetName() = 0;
    virtual bool IsArray() const = 0;
    virtual int GetLength() const = 0;
    virtual bool SetLength(int length) = 0;
    virtual bool IsResizable() const = 0;
};

class ITransformations
{
public:
    virtual ~ITransformations() {}

    virtual bool VisitTransformations(IMember::DelegateTransformation& delegate) = 0;
};

}
