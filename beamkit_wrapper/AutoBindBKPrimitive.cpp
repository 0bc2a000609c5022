/*
 * Reads the current primitive in the initializer, before Bind replaces it, and binds that handle
 * again on destruction.
 */
#include "beamkit_wrapper/AutoBindBKPrimitive.h"

#include "beamkit_wrapper/IBKPrimitive.h"

namespace Corvane {

AutoBindBKPrimitive::AutoBindBKPrimitive(IBKPrimitive* primitive)
    : _saved(bkGetPrimitive(BK_PRIMITIVE_BINDING))
{
    primitive->Bind();
}

AutoBindBKPrimitive::~AutoBindBKPrimitive()
{
    bkBindPrimitive(BK_PRIMITIVE, _saved);
}

}
