#pragma once

// A paint device that draws nothing and counts what it is asked to draw, so that a test can tell
// whether an item drew any text.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>

#include <vector>

namespace WindowTesting {

class CountingPaintEngine : public QPaintEngine
{
public:
    CountingPaintEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++pixmaps; }
    void drawTextItem(const QPointF&, const QTextItem&) override { ++texts; }
    void drawPath(const QPainterPath&) override { ++shapes; }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++shapes; }
    // Rectangles count as shapes too; each is kept, so that a test can tell the fills of a whole
    // view from the rest.
    void drawRects(const QRect* rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            this->rects.push_back(QRectF(rects[i]));
        shapes += count;
    }
    void drawRects(const QRectF* rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            this->rects.push_back(rects[i]);
        shapes += count;
    }
    // How many of the rectangles drawn cover `area` whole.
    int Covering(const QRectF& area) const
    {
        int n = 0;
        for (const QRectF& r : rects)
            n += r.contains(area) ? 1 : 0;
        return n;
    }
    Type type() const override { return QPaintEngine::User; }

    int texts = 0;
    int shapes = 0;
    int pixmaps = 0;
    std::vector<QRectF> rects;
};

class CountingPaintDevice : public QPaintDevice
{
public:
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable CountingPaintEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 200;
        case PdmWidthMM:
        case PdmHeightMM:
            return 53;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }
};

}
