#pragma once

#include "entities/EntityBase.h"

namespace Corvane::Entities {

// A placed camera: one camera model seen from one position.
// The world storage needs only its EntityBase part; the operations of the kind follow it here.
class ICameraInstance : public EntityBase
{
public:
    ~ICameraInstance() override = default;
};

}
