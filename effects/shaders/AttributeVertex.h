#pragma once

#include "effects/shaders/IAttributeVertex.h"

namespace Corvane::Effects {

// What the three kinds of vertex attribute share: the names and the cached location.
class AttributeVertexBase : public IAttributeVertex
{
public:
    bool CacheBKLocation(IBKProgram* program) override;
    TypeSpecifier GetType() override { return _type; }
    std::string GetName() override { return _name; }
    std::string GetNameAttribute() override { return _nameAttribute; }
    std::string GetNameVarying() override { return _nameVarying; }
    int GetBKLocation() const override { return _location; }

protected:
    void _Init(TypeSpecifier type, const std::string& name);

    TypeSpecifier _type = kType_Void;
    std::string _name;
    std::string _nameVarying;
    std::string _nameAttribute;
    int32_t _location = -1;
};

// The vertex position: becomes the API's bk_Position; ray programs see the hit instead.
class AttributeVertexPosition : public AttributeVertexBase
{
public:
    bool Init(TypeSpecifier type, const std::string& name);
    bool CollectDeclarationsVertex(Module* module) override;
    bool CollectTransformation(Module* module, CompoundStatement* body) override;
    bool CollectDeclarationsRay(Module* module) override;
    AttributeSemantic GetSemantic() override { return kAttributeSemantic_Position; }
};

// The vertex normal: transformed into the world and normalised by the API.
class AttributeVertexNormal : public AttributeVertexBase
{
public:
    bool Init(TypeSpecifier type, const std::string& name);
    bool CollectDeclarationsVertex(Module* module) override;
    bool CollectTransformation(Module* module, CompoundStatement* body) override;
    bool CollectDeclarationsRay(Module* module) override;
    AttributeSemantic GetSemantic() override { return kAttributeSemantic_Normal; }
};

// A texture-coordinate channel the shader network asks for: passed on as it is, as a normal
// (inverse transpose of the placement) or as a tangent (the placement, then normalised).
class AttributeVertexCoord : public AttributeVertexBase
{
public:
    bool Init(TypeSpecifier type, const std::string& name, TransformationCoord transformation);
    bool CollectDeclarationsVertex(Module* module) override;
    bool CollectTransformation(Module* module, CompoundStatement* body) override;
    bool CollectDeclarationsRay(Module* module) override;
    AttributeSemantic GetSemantic() override { return kAttributeSemantic_Coord; }
    TransformationCoord GetTransformation() const { return _transformation; }

protected:
    TransformationCoord _transformation = kTransformation_Coord;
};

}
