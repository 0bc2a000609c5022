/*
 * Declares the single manager behind IMgrBeamkit: its constructor is private and copying is
 * deleted, so callers reach it through Instance.
 */
#pragma once

#include "beamkit_wrapper/IMgrBeamkit.h"

namespace Corvane {

class MgrBeamkit : public IMgrBeamkit
{
public:
    static MgrBeamkit* Instance();

    IBeamkitContext* CreateBeamkitContext(void* existingContext, IMgrConsole* console,
                                          bool releaseMode, bool leakReport,
                                          const int64_t* attributes) override;
    IBeamkitContext* CreateBeamkitContext(IMgrConsole* console, bool releaseMode, bool leakReport,
                                          const int64_t* attributes) override;
    bool DestroyBeamkitContext(IBeamkitContext* context) override;
    bool SetCurrentBeamkitContext(IBeamkitContext* context) override;
    IBeamkitContext* GetCurrentBeamkitContext() override;

private:
    MgrBeamkit() = default;
    MgrBeamkit(const MgrBeamkit&) = delete;
    MgrBeamkit& operator=(const MgrBeamkit&) = delete;

    static MgrBeamkit* _Create();
    static MgrBeamkit* _pInstance;

    /* Not owned. Null until a context is first made current, and again once that context is
       destroyed through the manager. It has no lock, so threads that share the manager must order
       their own calls. */
    IBeamkitContext* _pCurrent = nullptr;
};

}
