#pragma once

#include "render/pipeline/RendererInstance.h"

// The server's renderer: the standard one with the server's own utilities, interfaces,
// environments, lights and surfaces, and the extra ray attributes they carry (the pdf of the
// direction, the path's scattering state and the random-number state).
class NewRendererInstance : public Corvane::Render::Classic
{
public:
    // The server passes false: the differentials are two ray attributes then.
    explicit NewRendererInstance(bool differentialsEnabled);
};
