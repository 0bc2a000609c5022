#pragma once

#include "beamkit/bk.h"
#include "beamkit_wrapper/AutoBindBKPrimitive.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "beamkit_wrapper/IBKShader.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Result.h"
#include "effects/shaders/IGraph.h"
#include "effects/shaders/IShader.h"

#include <string>

namespace Corvane::Render::Testing {

// What the renderer effect does for its root until the runtime's effect exists in this tree: the
// root's frame graph linked with a program that calls its Render, applied to the null primitive.
class FrameProgram
{
public:
    ~FrameProgram() { Reset(); }

    void Reset()
    {
        if (_program)
            _context->DestroyIBKProgram(_program);
        if (_rootShader)
            _context->DestroyIBKShader(_rootShader);
        _program = nullptr;
        _rootShader = nullptr;
        if (_graph)
            _root->ReleaseGraphFrame();
        _graph = nullptr;
    }

    bool Update(IBeamkitContext* context, Effects::IShader* root, Result* result)
    {
        if (root != _root)
            Reset();
        _context = context;
        _root = root;
        if (!_graph)
            _graph = root->AcquireGraphFrame();
        if (!_graph)
            return false;
        if (!_graph->IsCompiled() || !_program) {
            // Nulled at once: a failed compile or link below must not leave them dangling for the next call.
            if (_program)
                _context->DestroyIBKProgram(_program);
            if (_rootShader)
                _context->DestroyIBKShader(_rootShader);
            _program = nullptr;
            _rootShader = nullptr;
            if (!_graph->Compile(result))
                return false;
            const std::string render = root->GetMethodMangled("Render");
            std::string source = "void " + render + "();\nvoid setup()\n{\n}\nvoid main()\n{\n\t" + render + "();\n}\n";
            _rootShader = context->CreateIBKShader(IBKShader::kType_Frame);
            _program = context->CreateIBKProgram();
            if (!_rootShader || !_program || !_rootShader->SetString(source, result) || !_program->AddShader(_rootShader) ||
                !_program->AddShader(_graph->GetBKShader()) || !_program->Link())
                return false;
        }
        AutoBindBKPrimitive bound(context->TheNullPrimitive());
        bkUseProgram(_program->GetBKProgram());
        return _graph->Apply(context->TheNullPrimitive(), _program, result);
    }

private:
    IBeamkitContext* _context = nullptr;
    Effects::IShader* _root = nullptr;
    Effects::IGraph* _graph = nullptr;
    IBKShader* _rootShader = nullptr;
    IBKProgram* _program = nullptr;
};

}
