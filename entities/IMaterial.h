#pragma once

#include "entities/EntityBase.h"

namespace Corvane::Entities {

// A surface look that instances apply to their mesh partitions.
// The world storage needs only its EntityBase part; the operations of the kind follow it here.
class IMaterial : public EntityBase
{
public:
    ~IMaterial() override = default;
};

}
