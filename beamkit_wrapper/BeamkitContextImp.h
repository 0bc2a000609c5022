/*
 * Declares the concrete context behind IBeamkitContext, which owns or borrows one runtime context
 * and acts as factory for the objects that live in it. The public overrides serve users of the
 * interface, while the virtual methods after them manage the runtime context and raw programs.
 * Texture and pixel pack bindings are saved and restored in pairs under a lock each. The counters
 * follow the factory objects until DestroyBeamkitContext reports on them.
 */
#pragma once

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/ScopedBeamkitContext.h"
#include "core/Mutex.h"

namespace Corvane {

class BeamkitContextImp : public IBeamkitContext
{
public:
    // A context that creates (and later destroys) its own runtime context.
    BeamkitContextImp(IMgrConsole* console, bool leakReport, bool releaseMode);
    // A context over a runtime context the caller owns; the wrapper never destroys it.
    BeamkitContextImp(void* existingContext, IMgrConsole* console, bool leakReport,
                      bool releaseMode);
    ~BeamkitContextImp() override;
    BeamkitContextImp(const BeamkitContextImp&) = delete;
    BeamkitContextImp& operator=(const BeamkitContextImp&) = delete;

    void DeleteThis() override;
    IMgrConsole* GetConsole() override;
    bool ErrorCheck() override;
    bool IsReleaseMode() override;
    bool SetViewport(const Rect2<Vector2i, int>& viewport) override;
    bool SetViewport(int x, int y, int width, int height) override;
    bool ClearFrameBuffers(const Color3f& color, float alpha, unsigned mask) override;
    BKRenderFrameStatus RenderFrame() override;
    bool RenderRegion(const Rect2<Vector2i, int>& region, bool clear,
                      const Color3f& clearColor) override;
    void Stop() override;
    IBKPrimitive* CreateIBKPrimitive() override;
    bool DestroyIBKPrimitive(IBKPrimitive* primitive) override;
    IBKPrimitive* TheNullPrimitive() override;
    BKshader CreateShader(int runtimeType, const char** sources, int count) override;
    bool DestroyShader(BKshader shader) override;
    IBKShader* CreateIBKShader(IBKShader::Type type) override;
    bool DestroyIBKShader(IBKShader* shader) override;
    IBKProgram* CreateIBKProgram() override;
    bool DestroyIBKProgram(IBKProgram* program) override;
    IBKTexImage2D* CreateIBKTexImage2D() override;
    bool DestroyIBKTexImage2D(IBKTexImage2D* image) override;
    IBKFrameBuffer* CreateIBKFrameBuffer() override;
    bool DestroyIBKFrameBuffer(IBKFrameBuffer* frameBuffer) override;
    IBKBuffer* CreateIBKBuffer() override;
    bool DestroyIBKBuffer(IBKBuffer* buffer) override;
    void BindTexture2D(BKtexture texture) override;
    void UnbindTexture2D() override;
    void BindPixelPackBuffer(BKbuffer buffer) override;
    void UnbindPixelPackBuffer() override;
    int GetMaxRayDepthLimit() const override;
    int GetRayDepthLimit() const override;
    bool SetRayDepthLimit(int depth) override;
    bool SetPixelSubset(int stride, int offsetX, int offsetY) override;
    bool SetPixelMask(IBKTexImage2D* mask) override;
    bool SetClearsWithNextFrame(bool on) override;
    const char* GetBKVersionString() override;
    const char* GetBKProfileString() override;
    void GetBKStatistics(BKRenderFrameStatistics& statistics) override;
    int GetBKHardwareAcceleratorCount() override;
    bool GetBKIsHardwareAccelerated() override;
    bool GetBKIsDifferentialsEnabled() override;
    bool GetBKIsFilteredAccumulatesEnabled() override;
    bool GetBKVersionIsCompatible(int& major, int& minor) override;

    // Returns true at once for a handle that already exists, unless `recreate` asks for it to be
    // destroyed first.
    virtual bool CreateBeamkitContext(bool recreate, const int64_t* attributes);
    // Does nothing without a handle, so a repeated call is harmless.
    virtual void DestroyBeamkitContext();
    virtual bool MakeBeamkitContextActive();
    // The runtime context this one speaks to (null before it is made or after it is destroyed).
    void* RuntimeContext() const { return _hContext; }
    // Called from the runtime's notification callback; `text` may be null.
    virtual void BeamkitNotification(int code, const char* text);
    virtual BKprogram CreateProgram(BKshader shader);
    virtual BKprogram CreateProgram(BKshader first, BKshader second);
    virtual bool DestroyProgram(BKprogram program);

protected:
    // Both helpers log the runtime's message on failure but leave the object alive; deleting it is
    // up to the calling Create method.
    bool _CompileShaderObject(BKshader shader);
    bool _LinkShaderProgram(BKprogram program);
    void _PrintLeakReport();

    // Decides whether DestroyBeamkitContext destroys the runtime context. It becomes true when a
    // wrapping context creates one of its own.
    bool _bOwnsContext;
    void* _hContext = nullptr;
    // May be null, in which case messages are dropped.
    IMgrConsole* _pConsole;
    bool _bLeakReport;
    bool _bReleaseMode;
    // Valid only between a bind and its unbind, while the matching lock below is held.
    BKtexture _savedTexture2D = nullptr;
    BKbuffer _savedPixelPackBuffer = nullptr;
    Mutex _textureLock;
    Mutex _pixelPackLock;
    // Objects handed out and not yet destroyed, per type. Recreating the runtime context does not
    // reset them.
    int _primitiveCount = 0;
    int _shaderCount = 0;
    int _programCount = 0;
    int _bufferCount = 0;
    int _frameBufferCount = 0;
    int _texImage2DCount = 0;
    // Owned by this object; DestroyIBKPrimitive refuses it.
    IBKPrimitive* _pNullPrimitive = nullptr;
};

}
