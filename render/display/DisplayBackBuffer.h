#pragma once

#include <QImage>

#include <mutex>

class QPainter;

namespace Corvane::Render {

class IDisplayDataServer;
class IToneMap;

// The 8-bit picture a display paints: three bytes per pixel in blue, green, red order, rows
// top-down and padded to four bytes, which is both QImage's BGR888 layout and what the display
// data writes for byte format BGR with row alignment 4. The render thread fills it while the GUI
// thread draws it; both hold its lock.
class DisplayBackBuffer
{
public:
    // False when the picture cannot be made (no size, or too large); the buffer then draws
    // nothing until a later resize succeeds.
    bool Resize(int width, int height);
    // Converts the display data through the tone map and gamma. The buffer follows the data's
    // size, so a frame buffer resized behind the display's back is never written past the end.
    bool Fill(IDisplayDataServer* data, IToneMap* toneMap, float gamma);
    // Paints the picture into the rectangle at `origin` of the visible size: 1:1 at zoom 0, the
    // top-left part replicated 2^zoom times for a positive zoom, the whole picture shrunk by
    // 2^-zoom and centred for a negative one.
    void Draw(QPainter& painter, int originX, int originY, int visibleWidth, int visibleHeight, int zoom);

    int GetWidth();
    int GetHeight();
    // A copy of the picture as it stands.
    QImage Snapshot();

private:
    bool ResizeLocked(int width, int height);

    std::mutex _lock;
    QImage _image;
};

}
