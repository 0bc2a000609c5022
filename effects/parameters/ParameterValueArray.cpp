/*
 * Keeps the manager pointer between Init and Shutdown and empties the three listener sets when the
 * array parameter is destroyed.
 */
#include "effects/parameters/ParameterValueArray.h"

namespace Corvane::Effects {

ParameterValueArray::~ParameterValueArray()
{
    _listenersChangeValue.Clear();
    _listenersChangeLength.Clear();
    _listenersChangeStructure.Clear();
}

bool ParameterValueArray::Init(IMgrEffects* mgr)
{
    _mgr = mgr;
    return true;
}

void ParameterValueArray::Shutdown()
{
    _listenersChangeValue.Clear();
    _listenersChangeStructure.Clear();
    _mgr = nullptr;
}

}
