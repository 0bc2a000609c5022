#pragma once

// Compiling generated shader code the way the effect compiler does: a library text parsed into a
// module, an input's declarations and rewrites applied, the module printed as BKSL, and the text
// compiled and linked by the real runtime, whose state then shows what each uniform holds.

#include "beamkit/bk.h"
#include "beamkit/bkTest.h"
#include "beamkit_wrapper/IBKProgram.h"
#include "effects/language/BkslParser.h"
#include "effects/language/Module.h"
#include "effects/language/VisitorPrintBksl.h"
#include "effects/parameters/IAccess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Corvane::Effects::ParameterTests {

// Runs every rewrite it is offered over the whole module and keeps the classes offered.
struct ModuleWalker
{
    bool Walk(Class nodeClass, Visitor* visitor)
    {
        offered.push_back(nodeClass);
        return module->AcceptVisitor(visitor);
    }
    IAccess::DelegateTransformation Delegate() { return IAccess::DelegateTransformation(this, &ModuleWalker::Walk); }

    Module* module = nullptr;
    std::vector<Class> offered;
};

class ShaderModule
{
public:
    explicit ShaderModule(const std::string& text) : module(Module::Create(nullptr))
    {
        std::vector<std::string> errors;
        parsed = BkslParser::Parse(module, errors, _source, text, 1);
        EXPECT_TRUE(parsed) << (errors.empty() ? std::string() : errors.front());
        walker.module = module;
    }
    ~ShaderModule() { delete module; }
    ShaderModule(const ShaderModule&) = delete;
    ShaderModule& operator=(const ShaderModule&) = delete;

    std::string Print()
    {
        VisitorPrintBksl printer(nullptr, nullptr, false);
        EXPECT_TRUE(module->AcceptVisitor(&printer));
        return printer.result();
    }

    Module* module;
    ModuleWalker walker;
    bool parsed = false;

private:
    const std::string _source = "Parameters.kfx";
};

// A frame program linked from one source; null, with the logs in log, when it does not build.
inline BKprogram LinkFrameProgram(const std::string& source, std::string& log)
{
    BKshader shader = bkCreateShader(BK_FRAME_SHADER);
    const char* text = source.c_str();
    bkShaderSource(shader, 1, &text, nullptr);
    bkCompileShader(shader);
    BKint compiled = 0;
    bkGetShaderiv(shader, BK_COMPILE_STATUS, &compiled);
    const char* shaderLog = bkGetShaderString(shader, BK_SHADER_LOG);
    log = shaderLog ? shaderLog : "";
    if (!compiled)
    {
        bkDeleteShader(shader);
        return nullptr;
    }
    BKprogram program = bkCreateProgram();
    bkAttachShader(program, shader);
    bkLinkProgram(program);
    bkDeleteShader(shader);
    BKint linked = 0;
    bkGetProgramiv(program, BK_LINK_STATUS, &linked);
    const char* programLog = bkGetProgramString(program, BK_PROGRAM_LOG);
    log += programLog ? programLog : "";
    if (!linked)
    {
        bkDeleteProgram(program);
        return nullptr;
    }
    return program;
}

// What a primitive holds for one uniform: float values for float, vector and matrix uniforms
// (matrices by columns), int values for int and bool ones.
struct UniformValue
{
    std::vector<float> floats;
    std::vector<int32_t> ints;
};

// The value a primitive holds for a program's uniform, as the runtime reports it; null when it
// holds none.
inline std::unique_ptr<UniformValue> UniformValueOf(BKprimitive primitive, BKprogram program, const std::string& name)
{
    const BKint floats = bkTestGetPrimitiveUniformfv(primitive, program, name.c_str(), 0, nullptr);
    const BKint ints = bkTestGetPrimitiveUniformiv(primitive, program, name.c_str(), 0, nullptr);
    if (floats < 0 || ints < 0)
        return nullptr;
    auto value = std::make_unique<UniformValue>();
    value->floats.resize(static_cast<size_t>(floats));
    value->ints.resize(static_cast<size_t>(ints));
    bkTestGetPrimitiveUniformfv(primitive, program, name.c_str(), floats, value->floats.data());
    bkTestGetPrimitiveUniformiv(primitive, program, name.c_str(), ints, value->ints.data());
    return value;
}

// The buffer bound to a program's uniform block on a primitive, as the runtime's buffer handle.
inline BKbuffer UniformBlockOf(BKprimitive primitive, BKprogram program, int blockIndex)
{
    return bkTestGetPrimitiveUniformBlock(primitive, program, blockIndex);
}

// A linked runtime program seen through the wrapper's program interface, for location lookups.
class RawProgram : public IBKProgram
{
public:
    explicit RawProgram(BKprogram program) : _program(program) {}
    ~RawProgram() override = default;

    bool AddListenerDelete(Listener&) override { return true; }
    bool RemoveListenerDelete(const Listener&) override { return true; }
    bool SetName(const std::string&) override { return true; }
    bool AddShader(IBKShader*) override { return false; }
    bool RemoveShader(IBKShader*) override { return false; }
    bool AddListenerLink(Listener&) override { return true; }
    bool RemoveListenerLink(const Listener&) override { return true; }
    bool Link() override { return false; }
    int GetLocationUniform(const char* name) override { return bkGetUniformLocation(_program, name); }
    int GetLocationUniformBlock(const char* name) override { return bkGetUniformBlockIndex(_program, name); }
    int GetLocationAttribute(const char* name) override { return bkGetAttribLocation(_program, name); }
    BKprogram GetBKProgram() override { return _program; }

private:
    BKprogram _program;
};

}
