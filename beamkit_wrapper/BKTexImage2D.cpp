/*
 * Holds one runtime 2D texture handle together with the size and format last given to it. Init
 * makes the handle, SetImage uploads pixels and sets the sampling state, and Shutdown releases the
 * handle and resets the record. Uploads and parameter changes run between the context's
 * BindTexture2D and UnbindTexture2D, so the binding that was current before comes back afterwards.
 * Deletion instead goes through the runtime context captured at construction, since the wrapper
 * context object may already be gone.
 */
#include "beamkit_wrapper/BKTexImage2D.h"

#include "beamkit_wrapper/BeamkitContextImp.h"
#include "core/Assert.h"

namespace Corvane {

namespace {

struct FormatEnums
{
    int format; // also the internal format
    int dataType;
};

// Indexed by the TextureFormat value, so the row order has to follow that enum: value 5 gives
// BK_RGBA with BK_FLOAT. Row 0 is the "no format" pair that LookupFormat falls back to.
const FormatEnums kFormats[IBKTexImage::kTF_Count] = {
    {0, 0},
    {BK_LUMINANCE, BK_UNSIGNED_BYTE},
    {BK_RGB, BK_UNSIGNED_BYTE},
    {BK_RGBA, BK_UNSIGNED_BYTE},
    {BK_RGB, BK_FLOAT},
    {BK_RGBA, BK_FLOAT},
    {BK_LUMINANCE, BK_FLOAT},
};

// Values outside the table (after the assertion) read as "no format", never past its end.
const FormatEnums& LookupFormat(IBKTexImage::TextureFormat eFormat)
{
    CORVANE_ASSERT(eFormat < IBKTexImage::kTF_Count, nullptr);
    const int index = static_cast<int>(eFormat);
    if (index < 0 || index >= IBKTexImage::kTF_Count)
        return kFormats[0];
    return kFormats[index];
}

}

BKTexImage2D::BKTexImage2D(IBeamkitContext* context)
    : _pContext(context), _runtime(RuntimeContextOf(context))
{
}

BKTexImage2D::~BKTexImage2D()
{
    Shutdown();
    _pContext = nullptr;
}

bool BKTexImage2D::Init()
{
    bkGenTextures(1, &_hTexture);
    return _hTexture != nullptr;
}

void BKTexImage2D::Shutdown()
{
    if (_hTexture) {
        // The handle was made in this runtime context, so that context is made current first. When
        // the switch is refused the delete is skipped, because it would otherwise reach whichever
        // context is current.
        ScopedBeamkitContext current(_runtime);
        if (!current.Lost())
            bkDeleteTextures(1, &_hTexture);
    }
    _hTexture = nullptr;
    _width = 0;
    _height = 0;
    _format = kTF_None;
}

bool BKTexImage2D::GenerateMipMaps(const std::function<bool()>& stopped)
{
    bkBindTexture(BK_TEXTURE_2D, _hTexture);
    if (stopped) {
        // The runtime takes a plain function pointer, which a lambda without captures converts to;
        // the std::function travels as the user pointer. Only its address is passed, so it has to
        // stay alive during the call.
        const BKstopQuery ask = [](void* user) -> BKboolean {
            return (*static_cast<const std::function<bool()>*>(user))() ? BK_TRUE : BK_FALSE;
        };
        bkGenerateMipmapStoppable(BK_TEXTURE_2D, ask, const_cast<std::function<bool()>*>(&stopped));
    } else {
        bkGenerateMipmap(BK_TEXTURE_2D);
    }
    return bkGetError() == BK_NO_ERROR;
}

bool BKTexImage2D::SetImage(int width, int height, IBKTexImage::TextureFormat format, int wrapMode,
                            int minFilter, int magFilter, void* pixels, bool clientStorage)
{
    if (!_pContext || !_hTexture)
        return false;
    _width = width;
    _height = height;
    _format = format;
    const FormatEnums& enums = LookupFormat(format);
    _pContext->BindTexture2D(_hTexture);
    if (clientStorage)
        bkPixelStorei(BK_CLIENT_STORAGE, 1);
    bkTexImage2D(BK_TEXTURE_2D, 0, enums.format, width, height, 0,
                 static_cast<BKenum>(enums.format), static_cast<BKenum>(enums.dataType), pixels);
    // Reset at once so that later bkTexImage2D calls do not inherit the client storage setting.
    if (clientStorage)
        bkPixelStorei(BK_CLIENT_STORAGE, 0);
    bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MIN_FILTER, minFilter);
    bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MAG_FILTER, magFilter);
    bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_S, wrapMode);
    bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_T, wrapMode);
    _pContext->UnbindTexture2D();
    return true;
}

void BKTexImage2D::SetWrapMode(int wrapS, int wrapT)
{
    if (!_pContext)
        return;
    _pContext->BindTexture2D(_hTexture);
    bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_S, wrapS);
    bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_WRAP_T, wrapT);
    _pContext->UnbindTexture2D();
}

void BKTexImage2D::SetMinFilter(int filter)
{
    if (!_pContext)
        return;
    _pContext->BindTexture2D(_hTexture);
    bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MIN_FILTER, filter);
    _pContext->UnbindTexture2D();
}

void BKTexImage2D::SetMagFilter(int filter)
{
    if (!_pContext)
        return;
    _pContext->BindTexture2D(_hTexture);
    bkTexParameteri(BK_TEXTURE_2D, BK_TEXTURE_MAG_FILTER, filter);
    _pContext->UnbindTexture2D();
}

int BKTexImage2D::GetWidth()
{
    return _width;
}

int BKTexImage2D::GetHeight()
{
    return _height;
}

IBKTexImage::TextureFormat BKTexImage2D::GetTextureFormat()
{
    return _format;
}

BKtexture BKTexImage2D::GetBKTexture()
{
    return _hTexture;
}

}
