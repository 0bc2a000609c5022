#pragma once

#include "render/sampling/ToneMapChain.h"

namespace Corvane::Render {

// A list of tone maps like the cascade, without replacement; removal takes out one entry.
class ToneMapMulti : public ToneMapChain
{
public:
    static std::string GetStaticName() { return "ToneMapMulti"; }

    void DeleteThis() override { delete this; }
    std::string GetName() const override { return GetStaticName(); }

    // Removes the first entry of the tone map; later entries of it stay.
    void RemoveToneMap(IToneMap* toneMap) { RemoveEntries(toneMap, false); }
};

}
