#pragma once

#include "beamkit_wrapper/IBKShader.h"
#include "effects/shaders/CompilerShaderRoot.h"

namespace Corvane::Effects {

// The compiler policies of the three kinds of effect: the API shader type of the graph and of
// the root program, and the root compiler. A surface's root program also sees its vertex stage.

struct PolicyCompilerRay
{
    static constexpr IBKShader::Type kType = IBKShader::kType_Ray;
    static bool Compile(IMgrEffects* manager, ShaderVertex* vertex, IReferenceGraph* referenceGraph, IBKShader* shader,
                        Result* result)
    {
        return CompilerShaderRootRay(manager, vertex, referenceGraph, shader).Compile(result);
    }
};

struct PolicyCompilerFrame
{
    static constexpr IBKShader::Type kType = IBKShader::kType_Frame;
    static bool Compile(IMgrEffects* manager, ShaderVertex*, IReferenceGraph* referenceGraph, IBKShader* shader, Result* result)
    {
        return CompilerShaderRootFrame(manager, referenceGraph, shader).Compile(result);
    }
};

struct PolicyCompilerPrefixRay
{
    static constexpr IBKShader::Type kType = IBKShader::kType_PrefixRay;
    static bool Compile(IMgrEffects* manager, ShaderVertex*, IReferenceGraph* referenceGraph, IBKShader* shader, Result* result)
    {
        return CompilerShaderRootPrefixRay(manager, referenceGraph, shader).Compile(result);
    }
};

}
