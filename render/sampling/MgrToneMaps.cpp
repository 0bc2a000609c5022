/*
 * Hands out one shared tone map registry, built on first use.
 */
#include "render/sampling/MgrToneMaps.h"

namespace Corvane::Render {

IMgrToneMaps* GetMgrToneMaps()
{
    static MgrToneMaps registry;
    return &registry;
}

}
