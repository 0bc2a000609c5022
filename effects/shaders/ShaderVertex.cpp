/*
 * Generates a vertex shader from a table of named attributes. Init creates the shader object and
 * two fixed attributes, and must succeed before Compile can. Acquiring a new coordinate or
 * releasing its last holder changes the table and clears _compiled; Compile turns the table into a
 * syntax tree, prints it as source and hands that to the shader object. OnProgramChange has the
 * attributes cache their locations for a program.
 */
#include "effects/shaders/ShaderVertex.h"

#include "beamkit_wrapper/IBKShader.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/language/Module.h"
#include "effects/language/VisitorPrintBksl.h"
#include "effects/shaders/AttributeVertex.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/MgrEffectsImpl.h"
#include "effects/shaders/ShadersInternal.h"

namespace Corvane::Effects {

ShaderVertex::~ShaderVertex()
{
    Shutdown();
}

bool ShaderVertex::Init(IMgrEffects* manager, IBKProgram*)
{
    _manager = manager;
    IBeamkitContext* context = manager ? manager->GetBeamkitContext() : nullptr;
    _shader = context ? context->CreateIBKShader(IBKShader::kType_Vertex) : nullptr;
    // Attaching, naming and compiling all take the shader for granted.
    if (!_shader)
    {
        GetMgrConsole()->Debug("ShaderVertex::Init CreateShader\n");
        return false;
    }
    // Position and normal start with one holder and keep it: AcquireAttribute refuses their names
    // and ReleaseAttribute ignores them, so they last until Shutdown.
    auto* position = new AttributeVertexPosition();
    position->Init(kType_Vec3, "Position");
    _attributes["Position"] = Entry{position, 1};
    auto* normal = new AttributeVertexNormal();
    normal->Init(kType_Vec3, "Normal");
    _attributes["Normal"] = Entry{normal, 1};
    return true;
}

void ShaderVertex::Shutdown()
{
    for (auto& [name, entry] : _attributes)
        delete entry.attribute;
    _attributes.clear();
    _compiled = false;
    // The manager's context destroys the shader, so this must come before _manager is cleared.
    if (_shader && _manager && _manager->GetBeamkitContext())
        _manager->GetBeamkitContext()->DestroyIBKShader(_shader);
    _shader = nullptr;
    _manager = nullptr;
}

bool ShaderVertex::AcquireAttribute(TypeSpecifier type, const std::string& name, TransformationCoord transformation)
{
    if (name.empty())
    {
        GetMgrConsole()->Debug("ShaderVertex::AcquireAttribute Name Null\n");
        return false;
    }
    auto found = _attributes.find(name);
    if (found == _attributes.end())
    {
        auto* coord = new AttributeVertexCoord();
        coord->Init(type, name, transformation);
        _attributes[name] = Entry{coord, 1};
        _compiled = false;
        return true;
    }
    IAttributeVertex* attribute = found->second.attribute;
    // The semantic is tested first because the cast below is valid only for a coordinate; asking
    // for Position therefore ends as a type conflict, even with the matching type.
    if (attribute->GetSemantic() == kAttributeSemantic_Coord && attribute->GetType() == type)
    {
        if (static_cast<AttributeVertexCoord*>(attribute)->GetTransformation() != transformation)
        {
            GetMgrConsole()->Debug("ShaderVertex::AcquireAttribute Transformation Conflict\n");
            return false;
        }
        // Another holder does not alter the generated source, so _compiled stays as it is.
        ++found->second.holders;
        return true;
    }
    GetMgrConsole()->Debug("ShaderVertex::AcquireAttribute Type Conflict\n");
    return false;
}

bool ShaderVertex::ReleaseAttribute(const std::string& name)
{
    auto found = _attributes.find(name);
    // Position and normal are never acquired by a graph (the name is refused), so a graph that
    // gives back an attribute of that name gives back nothing of ours.
    if (found == _attributes.end() || found->second.attribute->GetSemantic() != kAttributeSemantic_Coord)
        return true;
    // Two acquisitions of one coordinate leave holders at 2; the first release makes it 1 and
    // keeps the entry, the second makes it 0 and removes it.
    if (--found->second.holders < 1)
    {
        delete found->second.attribute;
        _attributes.erase(found);
        _compiled = false;
    }
    return true;
}

bool ShaderVertex::VisitAttributes(VisitorAttribute& visitor)
{
    for (auto& [name, entry] : _attributes)
    {
        // The visitor must not release the attribute it is given, as erasing the current entry
        // would invalidate the loop's iterator.
        if (!visitor(name, entry.attribute))
            return false;
    }
    return true;
}

bool ShaderVertex::Compile()
{
    if (!_shader || !_manager)
        return false;
    Module* module = Module::Create(nullptr);
    for (auto& [name, entry] : _attributes)
        entry.attribute->CollectDeclarationsVertex(module);
    CompoundStatement* body = module->CreateCompoundStatement();
    // Both passes follow the map's name order, Normal before Position, so the order of acquisition
    // does not affect the source.
    for (auto& [name, entry] : _attributes)
        entry.attribute->CollectTransformation(module, body);
    ShadersInternal::DefineFunction(module, "main", body);

    Result printing;
    VisitorPrintBksl printer(&printing, _manager, false);
    const bool printed = module->AcceptVisitor(&printer);
    // The printer holds the text by now, so the tree is freed before the check, on success and
    // failure alike.
    delete module;
    if (!printed)
    {
        if (MgrEffectsImpl* implementation = _manager->GetImplementation())
            implementation->AddResult(printing);
        return false;
    }
    Result compiling;
    if (!_shader->SetString(printer.result(), &compiling))
    {
        GetMgrConsole()->Debug("ShaderVertex::Compile SetString\n");
        if (IBeamkitContext* context = _manager->GetBeamkitContext())
            compiling.Print(context->GetConsole());
        return false;
    }
    _compiled = true;
    return true;
}

bool ShaderVertex::OnProgramChange(IBKProgram* program)
{
    for (auto& [name, entry] : _attributes)
    {
        // The first failure ends the loop, so attributes later in name order are not asked to
        // cache a location for this program.
        if (!entry.attribute->CacheBKLocation(program))
            return false;
    }
    return true;
}

bool ShaderVertex::SetName(const std::string& name)
{
    return _shader && _shader->SetName(name);
}

}
