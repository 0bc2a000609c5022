#pragma once

#include "entities/EntityBase.h"

namespace Corvane::Entities {

// A camera model (its lens) of the scene.
// The world storage needs only its EntityBase part; the operations of the kind follow it here.
class ICamera : public EntityBase
{
public:
    ~ICamera() override = default;
};

}
