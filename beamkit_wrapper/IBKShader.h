#pragma once

#include "beamkit/bk.h"
#include "core/FastDelegate.h"

#include <string>

namespace Corvane {

class Result;

// One runtime shader: its source, compilation and errors. Delete listeners hear of its end,
// change listeners of each successful recompilation.
class IBKShader
{
public:
    enum Type
    {
        kType_Ray = 0,
        kType_Vertex = 1,
        kType_Frame = 2,
        kType_PrefixRay = 3,
    };

    using DeleteListener = fastdelegate::FastDelegate1<IBKShader*, bool>;
    using ChangeListener = fastdelegate::FastDelegate0<bool>;

    virtual bool AddListenerDelete(DeleteListener& listener) = 0;
    virtual bool RemoveListenerDelete(DeleteListener& listener) = 0;
    virtual bool AddListenerChange(ChangeListener& listener) = 0;
    virtual bool RemoveListenerChange(ChangeListener& listener) = 0;
    virtual bool SetName(const std::string& name) = 0;
    virtual std::string GetName() = 0;
    // Compiles the source; the runtime's log goes into errors (may be null) on failure. True
    // when the compile succeeded and no change listener answered false.
    virtual bool SetString(std::string& source, Result* errors) = 0;
    virtual BKshader GetBKShader() = 0;
    virtual Type GetType() = 0;

protected:
    virtual ~IBKShader() = default;
};

}
