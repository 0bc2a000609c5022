#pragma once

#include "core/FastDelegate.h"

namespace Corvane::Entities {

// Visits the stored entities of one kind; the storage owns every iterator it hands out.
template <class T>
class IEntityIterator
{
public:
    virtual ~IEntityIterator() = default;
    virtual bool Visit(fastdelegate::FastDelegate1<T*, bool>& visitor) = 0;
};

}
