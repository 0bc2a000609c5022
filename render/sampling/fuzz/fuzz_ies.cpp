// Photometric profiles come from users: any text must end in a profile or a refusal with its
// status, never a crash, a hang or a huge allocation.

#include "render/sampling/AssetTranslatorIES.h"
#include "render/sampling/IAssetDataIES.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Corvane::Render;
    IAssetTranslatorIES* translator = CreateNewAssetTranslatorIES();
    // The first byte picks the options, so repairs off and tilt refused are explored too.
    if (size > 0) {
        translator->SetRepairAngles((data[0] & 1) != 0);
        translator->SetAllowTilt((data[0] & 2) != 0);
        translator->SetNormalize((data[0] & 4) != 0);
        translator->SetParseKeywords((data[0] & 8) != 0);
        ++data;
        --size;
    }
    Corvane::IAssetData* result = translator->Translate(reinterpret_cast<const char*>(data), size);
    if (result != nullptr) {
        auto* profile = static_cast<IAssetDataIES*>(result);
        const size_t count = static_cast<size_t>(profile->GetNumAnglesVert()) *
                             static_cast<size_t>(profile->GetNumAnglesHorz());
        volatile float sum = 0.0f;
        for (size_t i = 0; i < count; ++i) {
            sum = sum + profile->GetIntensities()[i];
        }
        result->DeleteThis();
    }
    translator->DeleteThis();
    return 0;
}
