#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {
class IBeamkitContext;
class IBKTexImage2D;
}

namespace Corvane::Render {

class IFrameBuffer;
class IDisplayDataServer;

// One pixel's control word, read by the renderer's program through the control texture.
// Bits 0-7: samples per pass (0: the pixel is retired and skipped); bits 8-31: the samples the
// pixel has taken so far, wrapping at 2^24.
struct AFSampleData
{
    uint32_t bits = 0;

    uint32_t GetSamplesPerPass() const { return bits & 0xffu; }
    uint32_t GetSampleCount() const { return bits >> 8; }
    void SetSamplesPerPass(uint32_t samples) { bits = (bits & ~0xffu) | (samples & 0xffu); }
};
static_assert(sizeof(AFSampleData) == 4, "the control texture reads one RGBA8 texel per word");

// Decides per pixel whether the next pass spends samples on it.
class IAdaptiveFrameSampler
{
public:
    virtual ~IAdaptiveFrameSampler() = default;
    virtual bool Init(IBeamkitContext* context, int width, int height) = 0;
    virtual void Shutdown() = 0;
    // Starts a pass sequence: every pixel active with samplesPerPass, sample counts reset.
    virtual void InitPassSequence(int samplesPerPass) = 0;
    // Records a rendered pass and tests the frame buffer's display image; returns the samples per
    // pass.
    virtual int SetPassResult(int pass, IFrameBuffer* frameBuffer) = 0;
    virtual void AcquireLock() = 0;
    virtual void ReleaseLock() = 0;
    virtual IBKTexImage2D* GetControlTexture() const = 0;
    // Readies the control words for the pass about to render and gives the texture to mask its
    // pixels with; null when no pixel is retired, so the pass need not look at a mask at all.
    // `programReads`: the renderer's program reads the words itself during this pass.
    virtual IBKTexImage2D* PrepareControls(bool /*programReads*/) { return GetControlTexture(); }
    virtual AFSampleData* GetAFSampleData() const = 0;
    virtual void GetDisplayChanList(std::vector<std::string>& names) const = 0;
    virtual void SetDisplayChan(int channel) = 0;
    virtual IDisplayDataServer* GetDisplayDataServer() const = 0;
};

}
