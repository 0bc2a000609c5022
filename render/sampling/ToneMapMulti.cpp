/*
 * Registers ToneMapMulti as a tone map during the program's static initialisation.
 */
#include "render/sampling/ToneMapMulti.h"

#include "render/sampling/IMgrToneMaps.h"

namespace Corvane::Render {

[[gnu::used]] static const uint64_t s_registeredToneMapMulti = RegisterToneMap<ToneMapMulti>();

}
