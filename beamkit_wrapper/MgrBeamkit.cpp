/*
 * Builds wrapper contexts, ends them and tracks the one made current last, all through a single
 * process-wide manager that GetMgrBeamkit hands out. Each create call constructs the object first
 * and then asks it for its runtime context, so a caller gets either a working context or null. The
 * current pointer changes only in the destroy and set-current calls.
 */
#include "beamkit_wrapper/MgrBeamkit.h"

#include "beamkit_wrapper/BeamkitContextImp.h"

namespace Corvane {

MgrBeamkit* MgrBeamkit::_pInstance = nullptr;

MgrBeamkit* MgrBeamkit::_Create()
{
    static MgrBeamkit instance;
    return &instance;
}

MgrBeamkit* MgrBeamkit::Instance()
{
    // Thread-safe through the function-local static; the library lives with the process.
    static MgrBeamkit* instance = _pInstance = _Create();
    return instance;
}

IBeamkitContext* MgrBeamkit::CreateBeamkitContext(void* existingContext, IMgrConsole* console,
                                                  bool releaseMode, bool leakReport,
                                                  const int64_t* attributes)
{
    BeamkitContextImp* context =
        new BeamkitContextImp(existingContext, console, leakReport, releaseMode);
    if (!context->CreateBeamkitContext(false, attributes)) {
        // The half-made object is given up here, since the caller gets only null and could not end
        // it.
        context->DeleteThis();
        return nullptr;
    }
    return context;
}

IBeamkitContext* MgrBeamkit::CreateBeamkitContext(IMgrConsole* console, bool releaseMode,
                                                  bool leakReport, const int64_t* attributes)
{
    BeamkitContextImp* context = new BeamkitContextImp(console, leakReport, releaseMode);
    if (!context->CreateBeamkitContext(false, attributes)) {
        context->DeleteThis();
        return nullptr;
    }
    return context;
}

bool MgrBeamkit::DestroyBeamkitContext(IBeamkitContext* context)
{
    // Forgotten before the object ends, so GetCurrentBeamkitContext cannot return a destroyed
    // context.
    if (context && context == _pCurrent)
        _pCurrent = nullptr;
    if (!context)
        return false;
    context->DeleteThis();
    return true;
}

bool MgrBeamkit::SetCurrentBeamkitContext(IBeamkitContext* context)
{
    BeamkitContextImp* imp = dynamic_cast<BeamkitContextImp*>(context);
    // Null and contexts of another class both end here, with the current one unchanged.
    if (!imp)
        return false;
    if (!imp->MakeBeamkitContextActive())
        return false;
    _pCurrent = context;
    return true;
}

IBeamkitContext* MgrBeamkit::GetCurrentBeamkitContext()
{
    return _pCurrent;
}

IMgrBeamkit* GetMgrBeamkit()
{
    return MgrBeamkit::Instance();
}

}
