/*
 * Joins interface inputs with their "Ref" indexers, so that a caller sees one input instead of
 * two. Init hands the shader to the base class as owned, collects its inputs and swaps the pairs
 * for joined wrappers; lookups, visits and the inherited SetParameter calls then use the result.
 */
#include "effects/shaders/Shader_LightShaderReceiver.h"

#include "core/Assert.h"
#include "effects/parameters/Parameter_WrapperVectorInterface.h"

namespace Corvane::Effects {

Shader_LightShaderReceiver::~Shader_LightShaderReceiver()
{
    // The base destructor has the wrapped shader destroyed, so the joined inputs that reach into
    // it go first.
    _inputs.Clear();
}

bool Shader_LightShaderReceiver::Init(IMgrEffects* manager, IShader* wrapped)
{
    if (!Shader_PassThrough::Init(manager, wrapped, true))
        return false;
    _inputs.Collect(_pShader);
    // A false from here comes after the base class took the shader, so deleting the receiver still
    // destroys it.
    return _InitIndexedInputs();
}

bool Shader_LightShaderReceiver::_InitIndexedInputs()
{
    std::map<std::string, IParameter*> remaining = _inputs.passed;
    for (const auto& [name, input] : _inputs.passed)
    {
        if (!input || input->GetClass() != IParameter::kClass_Interface)
            continue;
        auto found = _inputs.passed.find(input->GetName() + "Ref");
        IParameter* indexer = found == _inputs.passed.end() ? nullptr : found->second;
        // An interface input without a value indexer stays in passed and is presented unchanged.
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
            _inputs.own[name] = new Parameter_WrapperVectorInterfaceMulti(input, indexer);
        else
            _inputs.own[name] = new Parameter_WrapperVectorInterfaceSingle(input, indexer);
        remaining.erase(name);
        remaining.erase(found->first);
    }
    _inputs.passed = std::move(remaining);
    return true;
}

IParameter* Shader_LightShaderReceiver::GetParameter(const std::string& name)
{
    return _inputs.Find(name);
}

bool Shader_LightShaderReceiver::VisitParameters(VisitorParameter& visitor)
{
    return _inputs.Visit(visitor);
}

bool Shader_LightShaderReceiver::Shutdown()
{
    _inputs.Clear();
    return Shader_PassThrough::Shutdown();
}

bool Shader_LightShaderReceiver::OnDeleteShader()
{
    _inputs.Clear();
    return Shader_PassThrough::OnDeleteShader();
}

}
