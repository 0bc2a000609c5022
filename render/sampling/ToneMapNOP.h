#pragma once

#include "render/sampling/IToneMap.h"

#include <cstddef>

namespace Corvane::Render {

// The identity: copies its input to its output.
class ToneMapNOP : public ToneMapNamed<ToneMapNOP>
{
public:
    static std::string GetStaticName() { return "ToneMapNOP"; }

    void InitSession(int width, int height) override;
    void InitPass(int, double, double) override {}
    void Shutdown() override {}
    ParamBlock* Parameters() override { return nullptr; }
    void MapColors(Color4fSSE* in, Color4fSSE* out) override;

private:
    int _width = 0;
    int _height = 0;
};

// Whether the tone map is exactly the identity (not a class derived from it), so that a caller
// may read its input in place of its output.
bool IsIdentityToneMap(const IToneMap* toneMap);

// Copies width x height pixels; nothing when both are the same buffer.
void CopyPixels(const Color4fSSE* in, Color4fSSE* out, int width, int height);

// Copies `count` pixels with streaming stores: for a picture not read again before it has left
// the caches, where reading its lines in first would only add traffic. The caller fences
// (_mm_sfence) before another thread reads them.
void StreamPixels(Color4fSSE* to, const Color4fSSE* from, size_t count);

}
