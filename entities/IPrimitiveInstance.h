#pragma once

#include "entities/EntityBase.h"

namespace Corvane::Entities {

// One placement of a mesh in the scene, with its transform and materials.
// The world storage needs only its EntityBase part; the operations of the kind follow it here.
class IPrimitiveInstance : public EntityBase
{
public:
    ~IPrimitiveInstance() override = default;
};

}
