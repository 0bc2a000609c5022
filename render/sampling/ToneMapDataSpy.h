#pragma once

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"

#include <string>

namespace Corvane::Render {

// Passes the image through and dumps the raw float pixels of chosen passes to a frame-dump file:
// a 20-byte little-endian header (magic 0xF001F002, 1, width, height, 1) followed by frames of
// height rows of width RGBA float pixels. Every pass, or with single-frame-only just the chosen
// pass; pass 0 (or the chosen pass) starts the file anew, other passes append. The file is opened
// and closed for every write.
class ToneMapDataSpy : public ToneMapNamed<ToneMapDataSpy>
{
public:
    static constexpr uint32_t kMagic = 0xF001F002u;

    static std::string GetStaticName() { return "ToneMapDataSpy"; }

    void InitSession(int width, int height) override;
    void InitPass(int pass, double, double) override { _pass = pass; }
    void Shutdown() override {}
    ParamBlock* Parameters() override { return &_params; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

    void SetFileName(std::string name) { _fileName = std::move(name); }
    void SetSingleFrameOnly(bool single) { _singleFrameOnly = single; }
    void SetFrameNoToSave(int frame) { _frameToSave = frame; }

private:
    void Write(const Color4fSSE* image, bool fresh);

    ParamBlock _params;
    int _width = 0;
    int _height = 0;
    int _pass = 0;
    std::string _fileName;
    bool _singleFrameOnly = false;
    int _frameToSave = 0;
};

}
