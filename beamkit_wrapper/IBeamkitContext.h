#pragma once

#include "beamkit/bk.h"
#include "beamkit_wrapper/IBKShader.h"
#include "core/Color.h"
#include "core/Rect2.h"

#include <cstdint>

namespace Corvane {

class IMgrConsole;
class IBKPrimitive;
class IBKProgram;
class IBKTexImage2D;
class IBKFrameBuffer;
class IBKBuffer;

// One ray-tracing context: the factory and destroyer of every other wrapper object. Runtime calls
// act on the calling thread's current context, so a thread makes it current through the manager
// before using it.
class IBeamkitContext
{
public:
    enum BKRenderFrameStatus
    {
        kRenderFrame_Failed = 0,   // the error was logged
        kRenderFrame_Rendered = 1,
        kRenderFrame_Stopped = 2,  // the runtime answered 0x580; not logged
    };

    struct BKRenderFrameStatistics
    {
        double lastFrameMs = 0.0;
        double totalFrameMs = 0.0;
        double raysPerSecond = 0.0;
        int64_t raysTraced = 0;
        int32_t framesRendered = 0;
        int64_t primaryRays = 0;
        int64_t shadowRays = 0;
        float samplesPerPixel = 0.0f;
    };

    virtual ~IBeamkitContext() = default;
    virtual void DeleteThis() = 0;
    virtual IMgrConsole* GetConsole() = 0;
    // True when an error was pending (0x580 included, which is never logged).
    virtual bool ErrorCheck() = 0;
    virtual bool IsReleaseMode() = 0;
    virtual bool SetViewport(const Rect2<Vector2i, int>& viewport) = 0;
    virtual bool SetViewport(int x, int y, int width, int height) = 0;
    virtual bool ClearFrameBuffers(const Color3f& color, float alpha, unsigned mask) = 0;
    virtual BKRenderFrameStatus RenderFrame() = 0;
    virtual bool RenderRegion(const Rect2<Vector2i, int>& region, bool clear,
                              const Color3f& clearColor) = 0;
    // Safe from any thread: the frame in progress ends early with status 2.
    virtual void Stop() = 0;
    virtual IBKPrimitive* CreateIBKPrimitive() = 0;
    virtual bool DestroyIBKPrimitive(IBKPrimitive* primitive) = 0;
    virtual IBKPrimitive* TheNullPrimitive() = 0;
    virtual BKshader CreateShader(int runtimeType, const char** sources, int count) = 0;
    virtual bool DestroyShader(BKshader shader) = 0;
    virtual IBKShader* CreateIBKShader(IBKShader::Type type) = 0;
    virtual bool DestroyIBKShader(IBKShader* shader) = 0;
    virtual IBKProgram* CreateIBKProgram() = 0;
    virtual bool DestroyIBKProgram(IBKProgram* program) = 0;
    virtual IBKTexImage2D* CreateIBKTexImage2D() = 0;
    virtual bool DestroyIBKTexImage2D(IBKTexImage2D* image) = 0;
    virtual IBKFrameBuffer* CreateIBKFrameBuffer() = 0;
    virtual bool DestroyIBKFrameBuffer(IBKFrameBuffer* frameBuffer) = 0;
    virtual IBKBuffer* CreateIBKBuffer() = 0;
    virtual bool DestroyIBKBuffer(IBKBuffer* buffer) = 0;
    // Each bind holds its target's lock until the matching unbind, which restores the binding
    // found at the bind; the pair runs on one thread and does not nest.
    virtual void BindTexture2D(BKtexture texture) = 0;
    virtual void UnbindTexture2D() = 0;
    virtual void BindPixelPackBuffer(BKbuffer buffer) = 0;
    virtual void UnbindPixelPackBuffer() = 0;
    virtual int GetMaxRayDepthLimit() const = 0;
    virtual int GetRayDepthLimit() const = 0;
    virtual bool SetRayDepthLimit(int depth) = 0;
    // The pixels the next frames run the frame program for: those whose coordinates less the
    // offsets are multiples of the stride, and, while a mask is set, whose texel in the mask has a
    // nonzero first component (the mask is read in place at every frame; null removes it). The
    // other pixels cost nothing. False, with the error logged, for values the runtime refuses.
    virtual bool SetPixelSubset(int stride, int offsetX, int offsetY) = 0;
    virtual bool SetPixelMask(IBKTexImage2D* mask) = 0;
    // While on, frame buffer clears are done by the next RenderFrame as it writes its samples
    // (the pixel subset at the clear's time), not at once; the attachments keep their values
    // until that frame, which clears them even when it stops or fails. Off does what is left.
    virtual bool SetClearsWithNextFrame(bool on) = 0;
    virtual const char* GetBKVersionString() = 0;
    virtual const char* GetBKProfileString() = 0;
    virtual void GetBKStatistics(BKRenderFrameStatistics& statistics) = 0;
    virtual int GetBKHardwareAcceleratorCount() = 0;
    virtual bool GetBKIsHardwareAccelerated() = 0;
    virtual bool GetBKIsDifferentialsEnabled() = 0;
    virtual bool GetBKIsFilteredAccumulatesEnabled() = 0;
    // Writes the lowest compatible version (1.4) to major and minor whatever the answer.
    virtual bool GetBKVersionIsCompatible(int& major, int& minor) = 0;
};

}
