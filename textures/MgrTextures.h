#pragma once

#include "beamkit_wrapper/IBKTexImage.h"
#include "platform/image/ImageReader.h"
#include "textures/IMgrTextures.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_set>

namespace Corvane::Image {

class MgrTextures : public IMgrTextures
{
public:
    MgrTextures() = default;
    ~MgrTextures() override = default;
    MgrTextures(const MgrTextures&) = delete;
    MgrTextures& operator=(const MgrTextures&) = delete;

    bool Init(IBeamkitContext* context) override;
    void Shutdown() override;
    IBKTexImage2D* AcquireTexture(const std::string& path, int wrapS, int wrapT, int filter,
                                  int mipmaps) override;
    void StopReads(bool stop) override;
    bool AreReadsStopped() override { return _stopReads.load(); }
    bool CheckTexture(IBKTexImage2D* texture) override;
    bool ReleaseTexture(const std::string& path, int wrapS, int wrapT, int filter,
                        int mipmaps) override;

    // Limits for the files it reads; the defaults suit the runtime's largest texture.
    void SetReadLimits(const ReadLimits& limits);
    // Textures held, and files read since Init (for tests and the log).
    std::size_t GetTextureCount();
    std::size_t GetReadCount();

protected:
    using Key = std::tuple<std::string, int, int, int, int>;
    struct Entry
    {
        IBKTexImage2D* texture = nullptr;
        int holds = 0;
    };

    IBKTexImage2D* Upload(const std::string& path, int wrapS, int wrapT, int filter, int mipmaps);
    // Asked by the decode between its rows, on the reading thread with the lock held; tests
    // override it to hold a decode mid-picture.
    virtual bool ReadStopped();
    // Asked by the runtime between the rows of a texture's mipmap chain, on the reading thread with
    // the manager's and the runtime's locks held; tests override it to stop a chain midway.
    virtual bool MipmapsStopped();

    std::mutex _lock;
    IBeamkitContext* _pContext = nullptr;
    ReadLimits _limits;
    std::map<Key, Entry> _textures;
    std::unordered_set<IBKTexImage2D*> _byTexture;
    std::size_t _reads = 0;
    std::atomic<bool> _stopReads{false};
};

// How a decoded picture goes to the runtime: its texture format, and its rows turned bottom first
// (texture coordinate v = 0 is the picture's bottom edge, as in the host's texture coordinates).
// An alpha channel that is opaque everywhere is dropped, so that the texture does not count as
// transparent. Colours go up encoded for display, as 8-bit files hold them: a linear picture
// (OpenEXR, float TIFF) is encoded with the sRGB curve, so a texture reads the same from any file.
IBKTexImage::TextureFormat PrepareUpload(ImageData& image);

}
