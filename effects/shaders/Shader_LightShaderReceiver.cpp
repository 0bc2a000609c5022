#include "effects/shaders/Shader_LightShaderReceiver.h"

#include "core/Assert.h"
#include "effects/parameters/Parameter_WrapperVectorInterface.h"

namespace Corvane::Effects {

Shader_LightShaderReceiver::~Shader_LightShaderReceiver()
{
    _ClearInputs();
}

void Shader_LightShaderReceiver::_ClearInputs()
{
    for (auto& [name, input] : _indexedInputs)
        delete input;
    _indexedInputs.clear();
    _passThroughInputs.clear();
}

bool Shader_LightShaderReceiver::Init(IMgrEffects* manager, IShader* wrapped)
{
    if (!Shader_PassThrough::Init(manager, wrapped, true))
        return false;
    VisitorParameter collect(this, &Shader_LightShaderReceiver::_CollectInput);
    _pShader->VisitParameters(collect);
    return _InitIndexedInputs();
}

bool Shader_LightShaderReceiver::_CollectInput(const std::string& name, IParameter* parameter)
{
    _passThroughInputs[name] = parameter;
    return true;
}

bool Shader_LightShaderReceiver::_InitIndexedInputs()
{
    std::map<std::string, IParameter*> remaining = _passThroughInputs;
    for (const auto& [name, input] : _passThroughInputs)
    {
        if (!input || input->GetClass() != IParameter::kClass_Interface)
            continue;
        auto found = _passThroughInputs.find(input->GetName() + "Ref");
        IParameter* indexer = found == _passThroughInputs.end() ? nullptr : found->second;
        if (!indexer || indexer->GetClass() != IParameter::kClass_Value)
            continue;
        const bool array = input->IsArray();
        if (indexer->GetType() != (array ? "ivec2" : "int"))
        {
            if (array)
                CORVANE_ASSERT_FAIL("array interface input requires ivec2 indexer parameter.");
            else
                CORVANE_ASSERT_FAIL("interface input requires int indexer parameter.");
            return false;
        }
        if (array)
            _indexedInputs[name] = new Parameter_WrapperVectorInterfaceMulti(input, indexer);
        else
            _indexedInputs[name] = new Parameter_WrapperVectorInterfaceSingle(input, indexer);
        remaining.erase(name);
        remaining.erase(found->first);
    }
    _passThroughInputs = std::move(remaining);
    return true;
}

IParameter* Shader_LightShaderReceiver::GetParameter(const std::string& name)
{
    auto indexed = _indexedInputs.find(name);
    if (indexed != _indexedInputs.end())
        return indexed->second;
    auto passed = _passThroughInputs.find(name);
    return passed != _passThroughInputs.end() ? passed->second : nullptr;
}

bool Shader_LightShaderReceiver::VisitParameters(VisitorParameter& visitor)
{
    for (auto& [name, input] : _indexedInputs)
    {
        if (!visitor(name, input))
            return false;
    }
    for (auto& [name, input] : _passThroughInputs)
    {
        if (!visitor(name, input))
            return false;
    }
    return true;
}

bool Shader_LightShaderReceiver::Shutdown()
{
    _ClearInputs();
    return Shader_PassThrough::Shutdown();
}

bool Shader_LightShaderReceiver::OnDeleteShader()
{
    _ClearInputs();
    return Shader_PassThrough::OnDeleteShader();
}

}
