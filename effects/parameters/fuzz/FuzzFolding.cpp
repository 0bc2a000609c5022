// Effect-library text parsed, then every class member's initialiser folded into single-value
// parameters and host arrays of its declared type: whatever the text, folding must refuse with
// messages and never crash or read out of bounds.

#include "core/Result.h"
#include "effects/language/BkslParser.h"
#include "effects/language/Module.h"
#include "effects/parameters/ParameterStorage.h"
#include "effects/parameters/ParameterValueExpression.h"
#include "effects/parameters/ParameterValueSingleStorageSeparate.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/tests/StubMgrEffects.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Corvane;
using namespace Corvane::Effects;

// Hands out keys 1, 2, 3 and so on. One object is made per fuzz input, so an input's numbering
// does not depend on earlier ones.
class Keys : public Testing::StubMgrEffects
{
public:
    Key CreateKey() override { return Key(++_next); }

private:
    uint32_t _next = 0;
};

template <typename T>
void FoldIntoArrays(TypeSpecifier type, const Expression* initializer)
{
    // A list of any length is folded against both a fixed and a resizable array of 4.
    for (bool resizable : {false, true})
    {
        // A new storage per round keeps one fold from affecting the next.
        ParameterStorage<T> storage;
        if (!storage.Init(nullptr, 4, resizable))
            continue;
        Result result;
        _InitializeValueArray(&result, &storage, type, initializer);
        // Index 7 lies beyond the 4 elements the storage starts with, and the null result leaves
        // messages nowhere to go.
        _InitializeValue(nullptr, &storage, 7, type, initializer);
    }
}

void FoldIntoArrays(TypeSpecifier type, const Expression* initializer)
{
    switch (type)
    {
    case kType_Float: FoldIntoArrays<float>(type, initializer); break;
    case kType_Int: FoldIntoArrays<int>(type, initializer); break;
    case kType_Bool: FoldIntoArrays<bool>(type, initializer); break;
    case kType_Vec3: FoldIntoArrays<Vector3f>(type, initializer); break;
    case kType_IVec4: FoldIntoArrays<Vector4i>(type, initializer); break;
    case kType_Mat3: FoldIntoArrays<Matrix33f>(type, initializer); break;
    case kType_Mat4: FoldIntoArrays<Matrix44f>(type, initializer); break;
    // All other specifiers fold into Vector2f, so apart from kType_Vec2 the type passed and the
    // element type disagree here.
    default: FoldIntoArrays<Vector2f>(type, initializer); break;
    }
}

}

// The entry point libFuzzer calls again and again in one process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string source = "fuzz.kfx";
    // Built with the explicit size, since the data may hold zero bytes and has no terminator.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<Module> module(Module::Create(nullptr));
    std::vector<std::string> errors;
    if (!BkslParser::Parse(module.get(), errors, source, text, 1))
        return 0;
    Keys keys;
    for (ClassDefinition* definition : module->GetClassDefinitions())
    {
        for (VariableDeclaration* member : definition->GetMemberVariables())
        {
            if (!member || !member->GetType())
                continue;
            Result result;
            ParameterValueSingleSeparate single;
            single.Init(&keys, member, "m_", &result);
            // Members without an initialiser have still gone through the single parameter's Init
            // above.
            if (member->GetInitializer())
                FoldIntoArrays(member->GetType()->GetTypeSpecifier(), member->GetInitializer());
        }
    }
    return 0;
}
