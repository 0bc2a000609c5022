#pragma once

#include <string>

// The parameters of one render session, copied as a whole. The defaults are the server's own;
// the options and then the client's begin-render-session message replace them.
struct RenderSessionParams
{
    int width = 640;
    int height = 480;
    int maxPasses = 250000;
    int fractionalPasses = 1;
    float denoiseThreshold = 0.0f;
    std::string toneOperator = "DSLR_RGB";
};
