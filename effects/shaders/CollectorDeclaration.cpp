/*
 * Turns each visited name or attribute into declarations in the module given at construction,
 * which must outlive the collector.
 */
#include "effects/shaders/CollectorDeclaration.h"

#include "effects/shaders/IAttributeVertex.h"
#include "effects/shaders/ShadersInternal.h"

namespace Corvane::Effects {

bool CollectorDeclarationRayAttribute::Collect(TypeSpecifier type, const std::string& name)
{
    return ShadersInternal::DeclareVariable(_module, type, name, kStorage_RayAttribute);
}

bool CollectorDeclarationVariableGlobal::Collect(TypeSpecifier type, const std::string& name)
{
    return ShadersInternal::DeclareVariable(_module, type, name, kStorage_None);
}

// The visited name is ignored, since the attribute declares its varying under its own.
bool CollectorDeclarationAttributeRay::Collect(const std::string&, IAttributeVertex* attribute)
{
    return attribute && attribute->CollectDeclarationsRay(_module);
}

}
