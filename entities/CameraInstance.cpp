/*
 * Tells listeners when an instance ends or gets a camera; SetCamera stores first, so they already
 * read the new one.
 */
#include "entities/CameraInstance.h"

namespace Corvane::Entities {

CameraInstance::~CameraInstance()
{
    _deleteListeners.Fire(static_cast<ICameraInstance*>(this));
}

void CameraInstance::Shutdown()
{
    _deleteListeners.Fire(static_cast<ICameraInstance*>(this));
}

void CameraInstance::SetCamera(ICamera* camera)
{
    _pCamera = camera;
    _cameraSetListeners.Fire(static_cast<ICameraInstance*>(this));
}

}
