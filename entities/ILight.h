#pragma once

#include "entities/EntityBase.h"

namespace Corvane::Entities {

// A light of the scene. The storage keeps lights like every other kind; nothing implements them yet.
class ILight : public EntityBase
{
public:
    ~ILight() override = default;
};

}
