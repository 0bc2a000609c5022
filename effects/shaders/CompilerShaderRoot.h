#pragma once

#include "beamkit_wrapper/IBKShader.h"
#include "effects/language/SyntaxEnumerations.h"

namespace Corvane {
class Result;
}

namespace Corvane::Effects {

class CompoundStatement;
class IMgrEffects;
class IReferenceGraph;
class Module;
class ShaderVertex;

// The root programs of the three kinds of effect. Each compiler builds the small program that
// the API calls, next to the graph's program that holds the network's code: the declarations
// both share (ray attributes; for ray kinds also globals, the vertex stage's varyings and the
// graph's constructors), declarations of the root's methods, and the two entries
//   "setup": the root's "Init", then the ray count the root reports ("GetRayCount");
//   "main":  for ray kinds the graph's static and instance constructors, then the entry method
//            ("Render" for the frame kind, "Shade" for the others).
// A frame program reports one ray count; ray kinds report eight, one per element of
// bk_OutputRayCount. The text is printed without output-attachment rewriting and compiled into
// the effect's root API shader, named after the graph with "_root".
//
// A compiler lives on the stack of one effect compile and owns nothing.

class CompilerShaderRootFrame
{
public:
    CompilerShaderRootFrame(IMgrEffects* manager, IReferenceGraph* referenceGraph, IBKShader* shader);

    static IBKShader::Type GetType() { return IBKShader::kType_Frame; }
    bool Compile(Result* result);

    bool _CollectSetup(Module* module, IReferenceGraph* referenceGraph);
    bool _CollectMain(Module* module, IReferenceGraph* referenceGraph);
    bool _CollectGetRayCount(Module* module, CompoundStatement* body, const char* method);
    // Declares one global; frame programs declare none, so Compile never calls it.
    bool _CollectVariableGlobal(Module* module, TypeSpecifier type, const char* name);

private:
    IMgrEffects* _manager;
    IReferenceGraph* _referenceGraph;
    IBKShader* _shader;
};

class CompilerShaderRootPrefixRay
{
public:
    CompilerShaderRootPrefixRay(IMgrEffects* manager, IReferenceGraph* referenceGraph, IBKShader* shader);

    static IBKShader::Type GetType() { return IBKShader::kType_PrefixRay; }
    bool Compile(Result* result);

    bool _CollectSetup(Module* module, IReferenceGraph* referenceGraph);
    bool _CollectMain(Module* module, IReferenceGraph* referenceGraph);
    bool _CollectGetRayCount(Module* module, CompoundStatement* body, const char* method, int index);
    // Adds nothing: globals come from the manager's list.
    bool _CollectVariableGlobal(Module* module, TypeSpecifier type, const char* name);

private:
    IMgrEffects* _manager;
    IReferenceGraph* _referenceGraph;
    IBKShader* _shader;
};

class CompilerShaderRootRay
{
public:
    CompilerShaderRootRay(IMgrEffects* manager, ShaderVertex* vertex, IReferenceGraph* referenceGraph, IBKShader* shader);

    bool Compile(Result* result);

    bool _CollectSetup(Module* module, IReferenceGraph* referenceGraph);
    bool _CollectMain(Module* module, IReferenceGraph* referenceGraph);
    bool _CollectGetRayCount(Module* module, CompoundStatement* body, const char* method, int index);
    bool _CollectVariableGlobal(Module* module, TypeSpecifier type, const char* name);
    bool _CollectVertexAttributeDeclarations(Module* module);

private:
    IMgrEffects* _manager;
    ShaderVertex* _vertex;
    IReferenceGraph* _referenceGraph;
    IBKShader* _shader;
};

}
