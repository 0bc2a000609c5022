#pragma once

#include "beamkit/bk.h"
#include "core/FastDelegate.h"

#include <string>

namespace Corvane {

class IBKShader;

// One runtime program: its attached shaders, linking and location lookups. Link listeners hear
// of each successful link, so that dependants re-read locations and re-apply values.
class IBKProgram
{
public:
    using Listener = fastdelegate::FastDelegate1<IBKProgram*, bool>;

    virtual bool AddListenerDelete(Listener& listener) = 0;
    virtual bool RemoveListenerDelete(const Listener& listener) = 0;
    virtual bool SetName(const std::string& name) = 0;
    virtual bool AddShader(IBKShader* shader) = 0;
    virtual bool RemoveShader(IBKShader* shader) = 0;
    virtual bool AddListenerLink(Listener& listener) = 0;
    virtual bool RemoveListenerLink(const Listener& listener) = 0;
    virtual bool Link() = 0;
    virtual int GetLocationUniform(const char* name) = 0;
    virtual int GetLocationUniformBlock(const char* name) = 0;
    virtual int GetLocationAttribute(const char* name) = 0;
    virtual BKprogram GetBKProgram() = 0;

protected:
    virtual ~IBKProgram() = default;
};

}
