#pragma once

#include "beamkit/bk.h"
#include "core/FastDelegate.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "effects/shaders/ShaderValueTypes.h"

#include <string>

namespace Corvane {
class IBKPrimitive;
class Result;
}

namespace Corvane::Effects {

class FunctionPrototype;
class IGraph;
class IMember;
class IMgrEffects;
class IReferenceShader;
class IParameter;
class IPrototypeShader;
class Module;

// One shader instance: a shader class with its own key, inputs, members and copy of the class
// code, whose functions are named after the key so that instances never share one.
class IShader
{
public:
    enum shaderType
    {
        kShaderType_Other = 0,
        kShaderType_Shader = 1,
    };

    using ListenerShader = fastdelegate::FastDelegate1<IShader*, bool>;
    using VisitorParameter = fastdelegate::FastDelegate2<const std::string&, IParameter*, bool>;
    using VisitorMember = fastdelegate::FastDelegate2<const std::string&, IMember*, bool>;
    using VisitorMethod = fastdelegate::FastDelegate1<FunctionPrototype*, bool>;
    using ListenerAcquireGraph = fastdelegate::FastDelegate2<IShader*, IGraph*, bool>;

    virtual ~IShader() = default;

    // Told with the shader when it is torn down.
    virtual bool AddListenerDelete(ListenerShader& listener) = 0;
    virtual bool RemoveListenerDelete(ListenerShader& listener) = 0;
    // Adds the instance's class code to the target, building it first when needed.
    virtual bool CollectShader(Module* target) = 0;
    // Adds a declaration of one method's generated function to the target.
    virtual bool CollectDeclarationMethod(Module* target, const std::string& method) = 0;
    virtual std::string GetInterfaceName() = 0;
    virtual std::string GetClassName() = 0;
    // The key's text.
    virtual std::string GetNameMangled() = 0;
    virtual bool HasMethod(const std::string& method) const = 0;
    // "MethodNotFound" for a method the class does not have.
    virtual std::string GetMethodMangled(const std::string& method) = 0;
    virtual bool HasConstructor() const = 0;
    virtual std::string GetConstructor() = 0;
    // Told after the shader's class code was rebuilt.
    virtual bool AddListenerChangeStructure(ListenerShader& listener) = 0;
    virtual bool RemoveListenerChangeStructure(ListenerShader& listener) = 0;
    virtual IPrototypeShader* GetPrototype() = 0;
    virtual IMgrEffects* GetMgrEffects() = 0;
    // The shader's own graphs, one per runtime shader type, made on first request.
    virtual bool AddListenerAcquireGraphRay(ListenerAcquireGraph& listener) = 0;
    virtual bool RemoveListenerAcquireGraphRay(ListenerAcquireGraph& listener) = 0;
    virtual IGraph* AcquireGraphRay() = 0;
    virtual IGraph* GetGraphRay() = 0;
    virtual bool ReleaseGraphRay() = 0;
    virtual bool AddListenerAcquireGraphFrame(ListenerAcquireGraph& listener) = 0;
    virtual bool RemoveListenerAcquireGraphFrame(ListenerAcquireGraph& listener) = 0;
    virtual IGraph* AcquireGraphFrame() = 0;
    virtual IGraph* GetGraphFrame() = 0;
    virtual bool ReleaseGraphFrame() = 0;
    virtual bool AddListenerAcquireGraphPrefixRay(ListenerAcquireGraph& listener) = 0;
    virtual bool RemoveListenerAcquireGraphPrefixRay(ListenerAcquireGraph& listener) = 0;
    virtual IGraph* AcquireGraphPrefixRay() = 0;
    virtual IGraph* GetGraphPrefixRay() = 0;
    virtual bool ReleaseGraphPrefixRay() = 0;
    // One counted reference per graph.
    virtual IReferenceShader* AcquireReference(IGraph* graph) = 0;
    virtual IReferenceShader* GetReference(IGraph* graph) = 0;
    virtual bool ReleaseReference(IReferenceShader* reference) = 0;
    virtual IParameter* GetParameter(const std::string& name) = 0;
    // Every input in name order whatever the visitor answers; the AND of its answers.
    virtual bool VisitParameters(VisitorParameter& visitor) = 0;
    virtual IMember* GetMember(const std::string& name) = 0;
    virtual bool VisitMembers(VisitorMember& visitor) = 0;
    virtual IParameter* GetCoord(const std::string& name) = 0;
    // Stops at the first false.
    virtual bool VisitCoords(VisitorParameter& visitor) = 0;
    virtual bool SetCoord(Result* result, const std::string& name, const std::string& value) = 0;
    virtual bool VisitDeclarationMethods(VisitorMethod& visitor) = 0;
    // Adds "Shader::IsComplete() failed for Parameter: %s" for an incomplete parameter.
    virtual bool IsComplete(Result* result) const = 0;
    virtual bool SetName(const std::string& name) = 0;
    virtual const std::string& GetName() = 0;

    // Inputs set by name. Value errors go to the ray-tracing context's console; the shader forms
    // report into the result.
    virtual bool SetParameter(Result*, const std::string&, IShader** /*values*/, int /*count*/) { return false; }
    virtual bool SetParameter(Result*, const std::string&, IShader* /*value*/, int /*index*/) { return false; }
    virtual bool SetParameter(Result*, const std::string&, IShader* /*value*/) { return false; }
    virtual bool SetParameter(Result*, const std::string&, const IBKPrimitive* /*value*/, int /*index*/) { return false; }
    virtual bool SetParameter(Result*, const std::string&, const IBKPrimitive* /*value*/) { return false; }
#define CORVANE_SHADER_SET_FORMS(T, Arg)                                                           \
    virtual bool SetParameter(Result*, const std::string&, const T* /*values*/, int /*count*/) { return false; } \
    virtual bool SetParameter(Result*, const std::string&, Arg /*value*/, int /*index*/) { return false; }       \
    virtual bool SetParameter(Result*, const std::string&, Arg /*value*/) { return false; }
    CORVANE_SHADER_VALUE_TYPES(CORVANE_SHADER_SET_FORMS)
#undef CORVANE_SHADER_SET_FORMS

    virtual shaderType GetShaderType() const { return kShaderType_Other; }
};

}
