/*
 * Builds the shader code for one vertex attribute: its declaration and transformation statement in
 * the vertex stage, and the varying declaration through which ray programs read it. Init must come
 * first, as it derives the names that the collecting methods put into the module. The vertex side
 * writes the varying that the ray side declares under the same name and type, so a change to one
 * side has to be made on the other. CacheBKLocation works on a program and keeps the location for
 * later reads.
 */
#include "effects/shaders/AttributeVertex.h"

#include "beamkit_wrapper/IBKProgram.h"
#include "effects/language/Expression.h"
#include "effects/language/Module.h"
#include "effects/language/Statement.h"
#include "effects/shaders/ShadersInternal.h"

namespace Corvane::Effects {

namespace {

using ShadersInternal::DeclareVariable;

Variable* VariableNamed(Module* module, const std::string& name)
{
    return module->CreateVariable(module->CreateString(name.c_str()));
}

// target = value, as one statement of the body.
bool AppendAssignment(Module* module, CompoundStatement* body, const std::string& target, Expression* value)
{
    body->AddStatement(module->CreateExpressionStatement(
        module->CreateAssignment(kOperator_Equal, VariableNamed(module, target), value)));
    return true;
}

// mat3(matrix) * value: a direction carried by the 3x3 part of one of the API's placement matrices.
Expression* TransformedBy(Module* module, const char* matrix, const std::string& value)
{
    FunctionCall* part = module->CreateFunctionCall(module->CreateType(kType_Mat3));
    part->AddParameter(VariableNamed(module, matrix));
    return module->CreateBinaryOperator(kOperator_Multiply, part, VariableNamed(module, value));
}

}

// For the name "uv" the varying stays "uv" and the attribute becomes "a_uv"; the prefix keeps them
// apart, as one vertex module can declare both.
void AttributeVertexBase::_Init(TypeSpecifier type, const std::string& name)
{
    _type = type;
    _name = name;
    _nameVarying = name;
    _nameAttribute = "a_" + name;
}

// A null program resets the location to -1. The cached value belongs to the program asked last, so
// another program needs a new call.
bool AttributeVertexBase::CacheBKLocation(IBKProgram* program)
{
    _location = program ? program->GetLocationAttribute(_nameAttribute.c_str()) : -1;
    return _location >= 0;
}

bool AttributeVertexPosition::Init(TypeSpecifier type, const std::string& name)
{
    _Init(type, name);
    return true;
}

bool AttributeVertexPosition::CollectDeclarationsVertex(Module* module)
{
    return DeclareVariable(module, _type, _nameAttribute, kStorage_Attribute);
}

bool AttributeVertexPosition::CollectTransformation(Module* module, CompoundStatement* body)
{
    // The attribute supplies three components and 1.0 the fourth: (1, 2, 3) becomes (1, 2, 3, 1),
    // a point.
    FunctionCall* position = module->CreateFunctionCall(module->CreateType(kType_Vec4));
    position->AddParameter(VariableNamed(module, _nameAttribute));
    position->AddParameter(module->CreateFloatConstant(1.0));
    return AppendAssignment(module, body, "bk_Position", position);
}

bool AttributeVertexPosition::CollectDeclarationsRay(Module*)
{
    return true;
}

bool AttributeVertexNormal::Init(TypeSpecifier type, const std::string& name)
{
    _Init(type, name);
    return true;
}

bool AttributeVertexNormal::CollectDeclarationsVertex(Module* module)
{
    DeclareVariable(module, _type, _nameAttribute, kStorage_Attribute);
    return DeclareVariable(module, _type, _nameVarying, kStorage_TransformedNormalizedVarying);
}

bool AttributeVertexNormal::CollectTransformation(Module* module, CompoundStatement* body)
{
    // Copied without a matrix, because the varying's storage qualifier already leaves transforming
    // and normalising to the API; a matrix here would transform the normal twice.
    return AppendAssignment(module, body, _nameVarying, VariableNamed(module, _nameAttribute));
}

bool AttributeVertexNormal::CollectDeclarationsRay(Module* module)
{
    return DeclareVariable(module, _type, _nameVarying, kStorage_Varying);
}

bool AttributeVertexCoord::Init(TypeSpecifier type, const std::string& name, TransformationCoord transformation)
{
    _Init(type, name);
    _transformation = transformation;
    return true;
}

bool AttributeVertexCoord::CollectDeclarationsVertex(Module* module)
{
    DeclareVariable(module, _type, _nameAttribute, kStorage_Attribute);
    // Only the tangent is normalised through its qualifier; the other kinds arrive as the
    // transformation wrote them.
    const StorageQualifier storage = _transformation == kTransformation_Tangent ? kStorage_NormalizedVarying : kStorage_Varying;
    return DeclareVariable(module, _type, _nameVarying, storage);
}

bool AttributeVertexCoord::CollectTransformation(Module* module, CompoundStatement* body)
{
    Expression* value = nullptr;
    switch (_transformation)
    {
    case kTransformation_Normal:
        // The inverse transpose keeps a normal perpendicular to its surface under uneven scaling:
        // stretching x by 2 multiplies the normal's x by 0.5.
        value = TransformedBy(module, "bk_PrimitiveTransformMatrixInverseTranspose", _nameAttribute);
        break;
    case kTransformation_Tangent:
        value = TransformedBy(module, "bk_PrimitiveTransformMatrix", _nameAttribute);
        break;
    default:
        value = VariableNamed(module, _nameAttribute);
        break;
    }
    return AppendAssignment(module, body, _nameVarying, value);
}

bool AttributeVertexCoord::CollectDeclarationsRay(Module* module)
{
    return DeclareVariable(module, _type, _nameVarying, kStorage_Varying);
}

}
