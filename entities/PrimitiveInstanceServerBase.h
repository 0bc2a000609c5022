#pragma once

#include "entities/IPrimitiveInstanceServer.h"

namespace Corvane::Entities {

// A server that only holds the transform. A new matrix reaches the runtime at the instance's next
// UpdateTransform.
class PrimitiveInstanceServerBase : public IPrimitiveInstanceServer
{
public:
    void DeleteThis() override;
    void NotifySetSceneID(int sceneID) override;
    Matrix34f& GetObjToWorldMatrix() override { return _objToWorld; }

    void SetObjToWorldMatrix(const Matrix34f& matrix) { _objToWorld = matrix; }

private:
    Matrix34f _objToWorld;
};

}
