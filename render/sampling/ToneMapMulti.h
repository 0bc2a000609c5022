#pragma once

#include "render/sampling/ToneMapChain.h"

namespace Corvane::Render {

// A list of tone maps like the cascade, without replacement; removal takes out one entry.
class ToneMapMulti : public ToneMapNamed<ToneMapMulti, ToneMapChain>
{
public:
    static std::string GetStaticName() { return "ToneMapMulti"; }


    // Removes the first entry of the tone map; later entries of it stay.
    void RemoveToneMap(IToneMap* toneMap) { RemoveEntries(toneMap, false); }
};

}
