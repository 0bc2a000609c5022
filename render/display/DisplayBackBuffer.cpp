/*
 * Holds a frame converted to 8 bits per channel and paints it at a chosen zoom. A fill first fits
 * the image to the data's size, then has the data write straight into the image's memory. Every
 * access to the image happens under the lock, so a resize cannot free the pixels during a fill or
 * a draw.
 */
#include "render/display/DisplayBackBuffer.h"

#include "render/pipeline/IDisplayDataServer.h"

#include <QPainter>

#include <cstdint>
#include <limits>

namespace Corvane::Render {

bool DisplayBackBuffer::Resize(int width, int height)
{
    std::lock_guard<std::mutex> hold(_lock);
    return ResizeLocked(width, height);
}

// The caller must hold the lock. Fill comes here and not to Resize, which would lock the same
// non-recursive mutex again.
bool DisplayBackBuffer::ResizeLocked(int width, int height)
{
    if (!_image.isNull() && _image.width() == width && _image.height() == height)
        return true;
    // Frees the old pixels before new ones are made, and leaves a null image when a check below
    // refuses.
    _image = QImage();
    if (width <= 0 || height <= 0)
        return false;
    // Beyond 2 GiB a picture is a caller's mistake, not a window to show; refusing it up front
    // also keeps such a request from reaching the allocator.
    const int64_t rowBytes = (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
    // A width of 5 needs 15 bytes, padded to 16 per row.
    if (rowBytes * height > std::numeric_limits<int32_t>::max())
        return false;
    // A failed allocation gives a null image.
    _image = QImage(width, height, QImage::Format_BGR888);
    return !_image.isNull();
}

bool DisplayBackBuffer::Fill(IDisplayDataServer* data, IToneMap* toneMap, float gamma)
{
    if (!data)
        return false;
    std::lock_guard<std::mutex> hold(_lock);
    if (!ResizeLocked(data->GetWidth(), data->GetHeight()))
        return false;
    return data->GetBytes(toneMap, gamma, _image.bits(), IDisplayDataServer::kByteFormat_BGR, 4);
}

void DisplayBackBuffer::Draw(QPainter& painter, int originX, int originY, int visibleWidth, int visibleHeight,
                             int zoom)
{
    std::lock_guard<std::mutex> hold(_lock);
    if (_image.isNull() || visibleWidth <= 0 || visibleHeight <= 0)
        return;
    // Nearest pixel: a zoomed picture shows whole pixel blocks, never blends them.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (zoom == 0) {
        painter.drawImage(QPoint(originX, originY), _image, QRect(0, 0, visibleWidth, visibleHeight));
    } else if (zoom > 0) {
        const int sourceWidth = visibleWidth >> zoom;
        const int sourceHeight = visibleHeight >> zoom;
        // Zoomed in past the visible area: nothing whole to show.
        if (sourceWidth <= 0 || sourceHeight <= 0)
            return;
        // Cut to a whole multiple of the source: at zoom 2, a visible 103 shows 25 pixels and is
        // drawn 100 wide, 4 for each.
        const int width = visibleWidth - visibleWidth % sourceWidth;
        const int height = visibleHeight - visibleHeight % sourceHeight;
        painter.drawImage(QRect(originX, originY, width, height), _image, QRect(0, 0, sourceWidth, sourceHeight));
    } else {
        const int width = visibleWidth >> -zoom;
        const int height = visibleHeight >> -zoom;
        if (width <= 0 || height <= 0)
            return;
        const QRect target(originX + (visibleWidth - width) / 2, originY + (visibleHeight - height) / 2, width,
                           height);
        painter.drawImage(target, _image, _image.rect());
    }
}

int DisplayBackBuffer::GetWidth()
{
    std::lock_guard<std::mutex> hold(_lock);
    return _image.width();
}

int DisplayBackBuffer::GetHeight()
{
    std::lock_guard<std::mutex> hold(_lock);
    return _image.height();
}

QImage DisplayBackBuffer::Snapshot()
{
    std::lock_guard<std::mutex> hold(_lock);
    // A deep copy shares no pixels, so the next fill need not detach from it.
    return _image.copy();
}

}
