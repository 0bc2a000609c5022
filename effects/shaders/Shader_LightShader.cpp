#include "effects/shaders/Shader_LightShader.h"

#include "core/Assert.h"
#include "effects/parameters/Parameter_WrapperArrayCell.h"
#include "effects/parameters/Parameter_WrapperVectorInterface.h"

namespace Corvane::Effects {

Shader_LightShader::~Shader_LightShader()
{
    _ClearInputs();
    _index = -2;
}

void Shader_LightShader::_ClearInputs()
{
    for (auto& [name, input] : _vectorizedInputs)
        delete input;
    _vectorizedInputs.clear();
    _passThroughInputs.clear();
}

bool Shader_LightShader::Init(IMgrEffects* manager, IShader* realShader, int index)
{
    if (!Shader_PassThrough::Init(manager, realShader, false))
        return false;
    _index = index;
    VisitorParameter collect(this, &Shader_LightShader::_CollectInput);
    _pShader->VisitParameters(collect);
    return _InitVectorizedInputs();
}

bool Shader_LightShader::_CollectInput(const std::string& name, IParameter* parameter)
{
    _passThroughInputs[name] = parameter;
    return true;
}

bool Shader_LightShader::_InitVectorizedInputs()
{
    std::map<std::string, IParameter*> remaining = _passThroughInputs;
    // The walk covers every input as it was found, so an indexer (named after its interface array,
    // hence visited after it) is presented per light too when it is an array itself.
    for (const auto& [name, input] : _passThroughInputs)
    {
        if (!input || !input->IsArray())
            continue;
        switch (input->GetClass())
        {
        case IParameter::kClass_Value:
        {
            auto* cell = new Parameter_WrapperArrayCell(this, input);
            _vectorizedInputs[name] = cell;
            cell->SetSubIndex(_index, false);
            remaining.erase(name);
            break;
        }
        case IParameter::kClass_Interface:
        {
            const std::string indexerName = name + "Ref";
            auto found = _passThroughInputs.find(indexerName);
            IParameter* indexer = found == _passThroughInputs.end() ? nullptr : found->second;
            if (!indexer || indexer->GetClass() != IParameter::kClass_Value)
                break;
            if (indexer->GetType() != "ivec2")
            {
                CORVANE_ASSERT_FAIL("array interface input requires ivec2 indexer parameter.");
                return false;
            }
            auto* range = new Parameter_WrapperVectorInterfaceMultiToSingle(this, input, indexer);
            _vectorizedInputs[name] = range;
            range->SetSubIndex(_index, false);
            remaining.erase(name);
            remaining.erase(indexerName);
            break;
        }
        case IParameter::kClass_Coord:
            CORVANE_ASSERT_FAIL("wrapping vectorized kClass_Coord param is not possible yet.");
            return false;
        default:
            CORVANE_ASSERT_FAIL("don't know how to wrap kClass_Undefined");
            break;
        }
    }
    _passThroughInputs = std::move(remaining);
    return true;
}

bool Shader_LightShader::SetIndex(int index, bool move)
{
    if (index == _index)
        return true;
    bool moved = true;
    for (auto& [name, input] : _vectorizedInputs)
    {
        if (!moved)
            break;
        moved = input->SetSubIndex(index, move);
    }
    const int old = _index;
    _index = index;
    _listenersChangeIndex.Fire(this, old);
    return moved;
}

IParameter* Shader_LightShader::GetParameter(const std::string& name)
{
    auto vectorized = _vectorizedInputs.find(name);
    if (vectorized != _vectorizedInputs.end())
        return vectorized->second;
    auto passed = _passThroughInputs.find(name);
    return passed != _passThroughInputs.end() ? passed->second : nullptr;
}

bool Shader_LightShader::VisitParameters(VisitorParameter& visitor)
{
    for (auto& [name, input] : _vectorizedInputs)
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

bool Shader_LightShader::Shutdown()
{
    _ClearInputs();
    return Shader_PassThrough::Shutdown();
}

bool Shader_LightShader::OnDeleteShader()
{
    _ClearInputs();
    return Shader_PassThrough::OnDeleteShader();
}

}
