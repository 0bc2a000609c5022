#pragma once

#include "effects/shaders/IShaderWrapper.h"

#include <map>
#include <string>

namespace Corvane::Effects {

// The inputs a derived wrapper presents in place of the wrapped shader's: inputs of its own, made
// over the wrapped shader's and owned here, then the wrapped shader's other inputs passed through.
// Lookups and visits take its own first, each in name order.
template <typename Own>
class WrapperInputs
{
public:
    WrapperInputs() = default;
    ~WrapperInputs() { Clear(); }
    WrapperInputs(const WrapperInputs&) = delete;
    WrapperInputs& operator=(const WrapperInputs&) = delete;

    // Every input of the shader, passed through.
    void Collect(IShader* shader)
    {
        IShader::VisitorParameter visitor(this, &WrapperInputs::_Add);
        shader->VisitParameters(visitor);
    }
    IParameter* Find(const std::string& name) const
    {
        auto found = own.find(name);
        if (found != own.end())
            return found->second;
        auto passedOn = passed.find(name);
        return passedOn != passed.end() ? passedOn->second : nullptr;
    }
    // Stops at the first false.
    bool Visit(IShader::VisitorParameter& visitor)
    {
        for (auto& [name, input] : own)
        {
            if (!visitor(name, input))
                return false;
        }
        for (auto& [name, input] : passed)
        {
            if (!visitor(name, input))
                return false;
        }
        return true;
    }
    void Clear()
    {
        for (auto& [name, input] : own)
            delete input;
        own.clear();
        passed.clear();
    }

    std::map<std::string, Own*> own;
    std::map<std::string, IParameter*> passed;

private:
    bool _Add(const std::string& name, IParameter* input)
    {
        passed[name] = input;
        return true;
    }
};

// The common base of the shader wrappers. Every operation goes to the wrapped shader unchanged,
// except how inputs are set: the SetParameter family finds its input through the wrapper's own
// GetParameter, so a derived wrapper that presents other inputs is the one that is set. Values
// are handed on without the checks and reports of a plain instance.
//
// The wrapper listens for the destruction of the shader it wraps. Once that shader is gone the
// wrapper holds none, and every forwarded operation answers false, null or empty instead of
// reaching the destroyed object.
class Shader_PassThrough : public IShaderWrapper
{
public:
    Shader_PassThrough() = default;
    ~Shader_PassThrough() override;
    Shader_PassThrough(const Shader_PassThrough&) = delete;
    Shader_PassThrough& operator=(const Shader_PassThrough&) = delete;

    // destroyWrapped: the wrapper owns the wrapped shader and gives it back to the manager when
    // it is torn down.
    bool Init(IMgrEffects* manager, IShader* wrapped, bool destroyWrapped);
    // Stops listening to the wrapped shader (destroying it when owned); the answer is that of the
    // listener removal. A derived wrapper drops first what it made over the wrapped shader.
    virtual bool Shutdown();

    bool AddListenerDelete(ListenerShader& listener) override;
    bool RemoveListenerDelete(ListenerShader& listener) override;
    bool CollectShader(Module* target) override;
    bool CollectDeclarationMethod(Module* target, const std::string& method) override;
    std::string GetInterfaceName() override;
    std::string GetClassName() override;
    std::string GetNameMangled() override;
    bool HasMethod(const std::string& method) const override;
    std::string GetMethodMangled(const std::string& method) override;
    bool HasConstructor() const override;
    std::string GetConstructor() override;
    bool AddListenerChangeStructure(ListenerShader& listener) override;
    bool RemoveListenerChangeStructure(ListenerShader& listener) override;
    IPrototypeShader* GetPrototype() override;
    IMgrEffects* GetMgrEffects() override;
    bool AddListenerAcquireGraphRay(ListenerAcquireGraph& listener) override;
    bool RemoveListenerAcquireGraphRay(ListenerAcquireGraph& listener) override;
    IGraph* AcquireGraphRay() override;
    IGraph* GetGraphRay() override;
    bool ReleaseGraphRay() override;
    bool AddListenerAcquireGraphFrame(ListenerAcquireGraph& listener) override;
    bool RemoveListenerAcquireGraphFrame(ListenerAcquireGraph& listener) override;
    IGraph* AcquireGraphFrame() override;
    IGraph* GetGraphFrame() override;
    bool ReleaseGraphFrame() override;
    bool AddListenerAcquireGraphPrefixRay(ListenerAcquireGraph& listener) override;
    bool RemoveListenerAcquireGraphPrefixRay(ListenerAcquireGraph& listener) override;
    IGraph* AcquireGraphPrefixRay() override;
    IGraph* GetGraphPrefixRay() override;
    bool ReleaseGraphPrefixRay() override;
    IReferenceShader* AcquireReference(IGraph* graph) override;
    IReferenceShader* GetReference(IGraph* graph) override;
    bool ReleaseReference(IReferenceShader* reference) override;
    IParameter* GetParameter(const std::string& name) override;
    bool VisitParameters(VisitorParameter& visitor) override;
    IMember* GetMember(const std::string& name) override;
    bool VisitMembers(VisitorMember& visitor) override;
    IParameter* GetCoord(const std::string& name) override;
    bool VisitCoords(VisitorParameter& visitor) override;
    bool SetCoord(Result* result, const std::string& name, const std::string& value) override;
    bool VisitDeclarationMethods(VisitorMethod& visitor) override;
    bool IsComplete(Result* result) const override;
    bool SetName(const std::string& name) override;
    const std::string& GetName() override;

    bool SetParameter(Result* result, const std::string& name, IShader** values, int count) override;
    bool SetParameter(Result* result, const std::string& name, IShader* value, int index) override;
    bool SetParameter(Result* result, const std::string& name, IShader* value) override;
    bool SetParameter(Result* result, const std::string& name, const IBKPrimitive* value, int index) override;
    bool SetParameter(Result* result, const std::string& name, const IBKPrimitive* value) override;
#define CORVANE_PASS_THROUGH_SET_FORMS(T, Arg)                                                     \
    bool SetParameter(Result* result, const std::string& name, const T* values, int count) override; \
    bool SetParameter(Result* result, const std::string& name, Arg value, int index) override;     \
    bool SetParameter(Result* result, const std::string& name, Arg value) override;
    CORVANE_SHADER_VALUE_TYPES(CORVANE_PASS_THROUGH_SET_FORMS)
#undef CORVANE_PASS_THROUGH_SET_FORMS

    IShader* GetShader() override { return _pShader; }
    // Forgets the wrapped shader and reports the leak: whoever destroyed it first still had a
    // wrapper handed out over it.
    bool OnDeleteShader() override;

protected:
    template <typename Setter>
    bool _Set(const std::string& name, Setter set);
    bool _OnDeleteWrapped(IShader* shader);

    IShader* _pShader = nullptr;
    IMgrEffects* _pMgrEffects = nullptr;
    bool _bDestroyWrapped = false;
};

}
