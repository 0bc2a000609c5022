#pragma once

#include "render/sampling/ToneMapChain.h"

namespace Corvane::Render {

// The picture pipeline's chain of tone maps.
class ToneMapCascaded : public ToneMapNamed<ToneMapCascaded, ToneMapChain>
{
public:
    static std::string GetStaticName() { return "ToneMapCascaded"; }


    // Removes every entry of the tone map.
    bool RemoveToneMap(IToneMap* toneMap) { return RemoveEntries(toneMap, true); }
    // Puts the replacement in every entry of the old tone map, keeping the flags, and
    // initialises it with the session size when asked and a session is open. A null replacement
    // is refused.
    bool ReplaceToneMap(IToneMap* old, IToneMap* replacement, bool initSession)
    {
        return ReplaceEntries(old, replacement, initSession);
    }
};

}
