#pragma once

#include "entities/EntityBase.h"

namespace Corvane::Entities {

// A mesh of the scene, drawn by the instances that place it.
// The world storage needs only its EntityBase part; the operations of the kind follow it here.
class IMeshPrimitive : public EntityBase
{
public:
    ~IMeshPrimitive() override = default;
};

}
