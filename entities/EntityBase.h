#pragma once

namespace Corvane::Entities {

// Every scene entity carries the identifier its world storage gave it within its kind. A fresh
// entity reports 0, so 0 alone does not mean "stored": the storage checks its own slot.
class EntityBase
{
public:
    virtual ~EntityBase() = default;

    virtual int GetSceneID() const { return _sceneID; }
    virtual void SetSceneID(int sceneID) { _sceneID = sceneID; }

protected:
    int _sceneID = 0;
};

}
