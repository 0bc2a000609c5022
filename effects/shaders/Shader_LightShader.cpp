/*
 * Presents one element of a vectorised shader's arrays as if it were a plain shader. Init collects
 * the real shader's inputs, then replaces arrays among them with wrappers set to the light's
 * index; lookups, visits and the inherited SetParameter calls go through that mixed set. The
 * wrappers reach into the real shader's inputs, so destruction, Shutdown and OnDeleteShader clear
 * them before the base class lets go of that shader.
 */
#include "effects/shaders/Shader_LightShader.h"

#include "core/Assert.h"
#include "effects/parameters/Parameter_WrapperArrayCell.h"
#include "effects/parameters/Parameter_WrapperVectorInterface.h"

namespace Corvane::Effects {

Shader_LightShader::~Shader_LightShader()
{
    // Every listener is told, whatever an earlier one answered: none may keep the light.
    _listenersDeleteLight.FireAll(this);
    _listenersDeleteLight.Clear();
    _inputs.Clear();
    _index = -2;
}

bool Shader_LightShader::Init(IMgrEffects* manager, IShader* realShader, int index)
{
    if (!Shader_PassThrough::Init(manager, realShader, false))
        return false;
    // The index must be set first, since the wrappers made in _InitVectorizedInputs start at it.
    _index = index;
    _inputs.Collect(_pShader);
    return _InitVectorizedInputs();
}

bool Shader_LightShader::_InitVectorizedInputs()
{
    // Erasures go to this copy, so the loop does not change the map it walks and a failed return
    // leaves passed as collected.
    std::map<std::string, IParameter*> remaining = _inputs.passed;
    // The walk covers every input as it was found, so an indexer (named after its interface array,
    // hence visited after it) is presented per light too when it is an array itself.
    for (const auto& [name, input] : _inputs.passed)
    {
        if (!input || !input->IsArray())
            continue;
        switch (input->GetClass())
        {
        case IParameter::kClass_Value:
        {
            auto* cell = new Parameter_WrapperArrayCell(this, input);
            _inputs.own[name] = cell;
            cell->SetSubIndex(_index, false);
            remaining.erase(name);
            break;
        }
        case IParameter::kClass_Interface:
        {
            // An array "lights" with an array "lightsRef" of ivec2 ends as two own inputs, a range
            // and a cell; with a single ivec2 "lightsRef", "lights" is presented and the indexer
            // is hidden.
            const std::string indexerName = name + "Ref";
            auto found = _inputs.passed.find(indexerName);
            IParameter* indexer = found == _inputs.passed.end() ? nullptr : found->second;
            if (!indexer || indexer->GetClass() != IParameter::kClass_Value)
                break;
            if (indexer->GetType() != "ivec2")
            {
                CORVANE_ASSERT_FAIL("array interface input requires ivec2 indexer parameter.");
                return false;
            }
            auto* range = new Parameter_WrapperVectorInterfaceMultiToSingle(this, input, indexer);
            _inputs.own[name] = range;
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
    _inputs.passed = std::move(remaining);
    return true;
}

bool Shader_LightShader::SetIndex(int index, bool move)
{
    if (index == _index)
        return true;
    bool moved = true;
    for (auto& [name, input] : _inputs.own)
    {
        if (!moved)
            break;
        moved = input->SetSubIndex(index, move);
    }
    // Kept for the listeners, which are told after _index has changed and so can read the new
    // index from the light itself.
    const int old = _index;
    _index = index;
    _listenersChangeIndex.Fire(this, old);
    return moved;
}

IParameter* Shader_LightShader::GetParameter(const std::string& name)
{
    return _inputs.Find(name);
}

bool Shader_LightShader::VisitParameters(VisitorParameter& visitor)
{
    return _inputs.Visit(visitor);
}

bool Shader_LightShader::Shutdown()
{
    _inputs.Clear();
    return Shader_PassThrough::Shutdown();
}

bool Shader_LightShader::OnDeleteShader()
{
    _inputs.Clear();
    return Shader_PassThrough::OnDeleteShader();
}

}
