#pragma once

#include <string>

namespace Corvane {
class IBeamkitContext;
class IBKTexImage2D;
}

namespace Corvane::Image {

// Textures read from picture files (PNG, JPEG, TIFF, BMP, OpenEXR) and uploaded with mipmaps to
// the ray-tracing context the manager is bound to. A texture is known by its path and sampling
// settings: acquiring it again hands out the same texture, read once, and it goes away with its
// last release. Safe to call from several threads; uploads need the context current on the
// calling thread.
class IMgrTextures
{
public:
    enum WrapMode
    {
        kWrap_Repeat = 0,
        kWrap_Clamp = 1,
        kWrap_Mirror = 2,
    };

    enum Filter
    {
        kFilter_Nearest = 0,
        kFilter_Linear = 1,
    };

    // Binds the manager to a context whose console it logs to. False when it is bound to another
    // context already (Shutdown first) or the context is null.
    virtual bool Init(IBeamkitContext* context) = 0;
    // Destroys every texture still held and unbinds; the context must still exist.
    virtual void Shutdown() = 0;

    // The texture of `path` with these settings, read and uploaded on first use; null (with the
    // reason logged) when the file cannot be read or the manager is not bound.
    virtual IBKTexImage2D* AcquireTexture(const std::string& path, int wrapS, int wrapT,
                                          int filter, int mipmaps) = 0;
    // False when the texture is no longer one the manager holds (released, or dropped by a
    // Shutdown): the holder must acquire it again.
    virtual bool CheckTexture(IBKTexImage2D* texture) = 0;
    // Gives up one hold; false when nothing is held under these arguments.
    virtual bool ReleaseTexture(const std::string& path, int wrapS, int wrapT, int filter,
                                int mipmaps) = 0;
    // While set, a texture read under way gives up between rows and reads that start fail at once,
    // the texture counting as not loaded (nothing kept of it): the server sets it as it shuts down,
    // so that the render thread it joins is not held by a large texture's decode, and clears it
    // once the renderer has stopped. It takes no lock, which the read under way holds.
    virtual void StopReads(bool stop) { (void)stop; }
    // Whether StopReads is set: a texture that failed meanwhile has been reported as stopped, once.
    virtual bool AreReadsStopped() { return false; }

protected:
    virtual ~IMgrTextures() = default;
};

// The process's one texture manager.
IMgrTextures* GetMgrTextures();

}
