#pragma once

#include "core/FastDelegate.h"

#include <string>

namespace Corvane {
class IBKPrimitive;
class IBKProgram;
class Result;
}

namespace Corvane::Effects {

class IGraph;
class IReferenceMember;
class IReferenceParameter;
class IShader;
class Module;
class ReferencePrototypeShader;

// A shader as one graph binds it: its code in that graph's module, the names under which its
// methods stand there, its per-graph inputs and its apply step.
class IReferenceShader
{
public:
    using ListenerReference = fastdelegate::FastDelegate1<IReferenceShader*, bool>;
    using VisitorParameter = fastdelegate::FastDelegate3<const std::string&, IReferenceParameter*, Result*, bool>;
    using VisitorMember = fastdelegate::FastDelegate2<const std::string&, IReferenceMember*, bool>;

    virtual ~IReferenceShader() = default;

    // Gives the caller's count back to the shader, which deletes the reference at zero.
    virtual bool Release() = 0;
    virtual bool AddListenerDelete(ListenerReference& listener) = 0;
    virtual bool RemoveListenerDelete(ListenerReference& listener) = 0;
    virtual bool CollectShader(Module* module) = 0;
    virtual bool CollectDeclarationMethod(Module* module, const std::string& method) = 0;
    // The name as the effect class writes it.
    virtual bool HasMethod(const std::string& method) const = 0;
    virtual std::string GetMethodMangled(const std::string& method) = 0;
    virtual bool IsComplete(Result* result) const = 0;
    virtual bool HasConstructor() const = 0;
    virtual std::string GetConstructor() = 0;
    virtual bool Apply(IBKPrimitive* primitive, IBKProgram* program) = 0;
    virtual bool AddListenerChangeValue(ListenerReference& listener) = 0;
    virtual bool RemoveListenerChangeValue(ListenerReference& listener) = 0;
    virtual bool AddListenerChangeStructure(ListenerReference& listener) = 0;
    virtual bool RemoveListenerChangeStructure(ListenerReference& listener) = 0;
    virtual IReferenceParameter* GetParameter(const std::string& name) = 0;
    virtual bool VisitParameters(VisitorParameter& visitor, Result* result) const = 0;
    virtual int GetCountParameters() = 0;
    virtual IReferenceMember* GetMember(const std::string& name) = 0;
    virtual bool VisitMembers(VisitorMember& visitor) const = 0;
    virtual int GetCountMembers() = 0;
    virtual IReferenceParameter* GetCoord(const std::string& name) = 0;
    virtual bool VisitCoords(VisitorParameter& visitor, Result* result) const = 0;
    virtual int GetCountCoords() = 0;
    virtual IShader* GetShader() = 0;
    virtual ReferencePrototypeShader* GetReferencePrototype() = 0;
    virtual IGraph* GetGraph() = 0;
};

}
