#pragma once

#include "core/Matrix.h"

namespace Corvane::Entities {

// The owner's side of a primitive instance: where its transform lives and who hears of its scene
// identifier.
class IPrimitiveInstanceServer
{
public:
    virtual ~IPrimitiveInstanceServer() = default;

    virtual void DeleteThis() = 0;
    virtual void NotifySetSceneID(int sceneID) = 0;
    // Must stay valid as long as the instance uses the server.
    virtual Matrix34f& GetObjToWorldMatrix() = 0;
};

}
