#include "effects/shaders/ReferencePrototypeItem.h"

#include "core/IMgrConsole.h"
#include "effects/shaders/IPrototypeMember.h"
#include "effects/shaders/IPrototypeParameter.h"
#include "effects/shaders/PrototypeParameter.h"
#include "effects/shaders/ReferencePrototypeShader.h"

namespace Corvane::Effects {

namespace {

// The value types a single input can be bound with per graph.
bool BindableSingle(TypeSpecifier type)
{
    switch (type)
    {
    case kType_Float: case kType_Int: case kType_Bool: case kType_Vec2: case kType_Vec3: case kType_Vec4:
    case kType_IVec2: case kType_IVec3: case kType_IVec4: case kType_Mat3: case kType_Mat4:
    case kType_Sampler2D: case kType_Primitive:
        return true;
    default:
        return false;
    }
}

}

template <typename Interface, typename Item>
bool ReferencePrototypeItem<Interface, Item>::Init(Item* item, ReferencePrototypeShader* owner)
{
    _item = item;
    _owner = owner;
    return true;
}

template <>
bool ReferencePrototypeItem<IReferencePrototypeParameter, IPrototypeParameter>::Init(IPrototypeParameter* item,
                                                                                   ReferencePrototypeShader* owner)
{
    _item = item;
    _owner = owner;
    // Only single values are bound per graph by their type; arrays and interface inputs are bound
    // through their own storage or the shaders connected to them.
    if (dynamic_cast<PrototypeParameterValueSingle*>(item) && !BindableSingle(item->GetType()))
    {
        GetMgrConsole()->Debug("ReferencePrototypeParameterValueSingle::Init Type Unsupported\n");
        _item = nullptr;
        _owner = nullptr;
        return false;
    }
    return true;
}

template <typename Interface, typename Item>
IGraph* ReferencePrototypeItem<Interface, Item>::GetGraph()
{
    return _owner ? _owner->GetGraph() : nullptr;
}

template class ReferencePrototypeItem<IReferencePrototypeParameter, IPrototypeParameter>;
template class ReferencePrototypeItem<IReferencePrototypeMember, IPrototypeMember>;

}
