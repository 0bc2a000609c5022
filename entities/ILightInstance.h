#pragma once

#include "entities/EntityBase.h"

namespace Corvane::Entities {

// One placement of a light in the scene. Nothing implements it yet.
class ILightInstance : public EntityBase
{
public:
    ~ILightInstance() override = default;
};

}
