#pragma once

#include "effects/shaders/Key.h"

#include <string>

namespace Corvane {
class IMgrConsole;
class IBeamkitContext;
class Result;
}

namespace Corvane::Effects {

class IShader;
class MgrEffectsImpl;

// The effects service as the shading-language and parameter code see it. The manager itself
// (libraries, effects, outputs, keys) comes with the shaders and effects; the operations it adds
// go into this interface in its own slot order.
class IMgrEffects
{
public:
    virtual ~IMgrEffects() = default;

    virtual MgrEffectsImpl* GetImplementation() = 0;
    // Null, with the reasons in the result, when no library has the class.
    virtual IShader* CreateShader(const std::string& className, Result* result) = 0;
    virtual void DestroyShader(IShader* shader) = 0;
    virtual bool HasOutput(const std::string& output) = 0;
    // Given-back numbers are handed out again before new ones; the first new number is 1.
    virtual Key CreateKey() = 0;
    virtual void DestroyKey(Key& key) = 0;
    virtual IMgrConsole* GetConsole() const = 0;
    // Null before the manager was initialised.
    virtual IBeamkitContext* GetBeamkitContext() const = 0;
};

}
