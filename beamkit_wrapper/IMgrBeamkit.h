#pragma once

#include <cstdint>

namespace Corvane {

class IBeamkitContext;
class IMgrConsole;

// Makes ray-tracing contexts and remembers the one made current last (one pointer for the whole
// process, not one per thread).
class IMgrBeamkit
{
public:
    virtual ~IMgrBeamkit() = default;

    // Wraps a runtime context the caller made and keeps owning; the wrapper never destroys it.
    virtual IBeamkitContext* CreateBeamkitContext(void* existingContext, IMgrConsole* console,
                                                  bool releaseMode, bool leakReport,
                                                  const int64_t* attributes) = 0;
    // attributes: zero-terminated key/value list handed to the runtime unchanged.
    virtual IBeamkitContext* CreateBeamkitContext(IMgrConsole* console, bool releaseMode,
                                                  bool leakReport, const int64_t* attributes) = 0;
    virtual bool DestroyBeamkitContext(IBeamkitContext* context) = 0;
    virtual bool SetCurrentBeamkitContext(IBeamkitContext* context) = 0;
    virtual IBeamkitContext* GetCurrentBeamkitContext() = 0;
};

IMgrBeamkit* GetMgrBeamkit();

}
