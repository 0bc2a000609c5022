/*
 * A server that deletes itself, so it must come from new.
 */
#include "entities/PrimitiveInstanceServerBase.h"

namespace Corvane::Entities {

void PrimitiveInstanceServerBase::DeleteThis()
{
    delete this;
}

void PrimitiveInstanceServerBase::NotifySetSceneID(int) {}

}
