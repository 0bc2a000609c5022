#pragma once

#include <string>

namespace Corvane {
class IMgrConsole;
class Result;
}

namespace Corvane::Effects {

class IMgrEffects;
class IShader;

// Lets a client work with one light at a time although the effect library writes its lights in
// vectorised form (one shader class serves a whole array of lights). It stands in front of the
// effects manager's shader creation: a registered light class gives a per-light wrapper over the
// one real shader of that class, a registered receiver class a receiver wrapper, and any other
// class goes to the effects manager. Every unconnected interface input of a new light is
// connected to the null default shader of its interface.
class IMgrLightShaders
{
public:
    virtual ~IMgrLightShaders() = default;

    // Deletes this manager; the process-wide one is forgotten with it.
    virtual void Release() = 0;
    // Deletes every wrapper and receiver and gives every shader back to the effects manager. Init
    // may follow again.
    virtual void Shutdown() = 0;
    // Registers the effect library's light and receiver classes and makes the null defaults.
    virtual bool Init(IMgrEffects* mgrEffects, IMgrConsole* console) = 0;
    virtual bool AddLightShaderName(const std::string& className) = 0;
    virtual bool AddLightShaderReceiverName(const std::string& className) = 0;
    virtual IShader* CreateShader(const std::string& className, Result* result) = 0;
    // Null is accepted (true).
    virtual bool DestroyShader(IShader* shader) = 0;
    // Closes the holes that destroyed lights left: the lights of each class are renumbered from 0
    // in their index order, moving their values along, and the arrays shrink to their number.
    // Only false is in service for the flag.
    virtual bool UpdateRecords(bool flag) = 0;
};

// The process-wide manager, made on the first call; the first call must not race with another.
IMgrLightShaders* CreateMgrLightShaders();
// Ends the process-wide manager, if there is one.
void DestroyMgrLightShaders();

}
