#pragma once

// A built and shown graphics view for tests, with progress models and a statistics worker that
// records what the view posts.

#include "server/shared/PhostWorkerThread.h"
#include "server/window/GraphicsView.h"
#include "server/window/tests/ViewMouse.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WindowTesting {

// Keeps what the view posts instead of sending it anywhere.
class RecordingWorker : public TalStats::PhostWorkerThread
{
public:
    std::string GetApplicationName() override { return "Glintview"; }
    std::string GetProductName() override { return "Glintview"; }
    std::string GetProductVersion() override { return "1.0.0"; }
    bool PostEvent(TalStats::TalEvent* event, bool synchronous) override
    {
        std::unique_ptr<TalStats::TalEvent> owned(event);
        auto* stats = dynamic_cast<TalStats::TalStatsEvent*>(event);
        std::lock_guard<std::mutex> guard(lock);
        posted.push_back({stats ? stats->GetFields() : TalStats::Fields{}, event->GetTarget(), synchronous});
        return true;
    }

    struct Posted
    {
        TalStats::Fields fields;
        int target;
        bool synchronous;
    };
    std::mutex lock;
    std::vector<Posted> posted;
};

// A worker with a site address, as a build with one configured has; an empty address stands for a
// build without one.
class SiteWorker : public RecordingWorker
{
public:
    std::string MakeSiteURL(const char* path) override { return site.empty() ? site : site + path; }
    std::string site;
};

inline QImage TestPicture(int w, int h, QColor firstRow, QColor rest)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(rest);
    for (int x = 0; x < w; ++x)
        image.setPixelColor(x, 0, firstRow);
    return image;
}

class GraphicsViewTest : public ::testing::Test
{
protected:
    void SetUp() override { Build(640, 480); }

    // A fresh view built at the given size and shown there, so that resizes arrive at once.
    void Build(int w, int h)
    {
        view.reset();
        view = std::make_unique<GraphicsView>();
        view->resize(w, h);
        view->setStatsWorker(&worker);
        view->initItems(&low, &mid, &high, &sync);
        configurations = std::make_unique<QSignalSpy>(view.get(), &GraphicsView::viewConfigurationChanged);
        view->show();
    }

    void ShowPicture()
    {
        view->setImage(TestPicture(100, 100, Qt::red, Qt::blue));
        view->setSyncing(false);
    }

    QPointF Centre(QGraphicsItem* item) const { return item->sceneBoundingRect().center(); }

    ProgressModelRender low, mid, high;
    ProgressModel sync;
    RecordingWorker worker;
    std::unique_ptr<GraphicsView> view;
    std::unique_ptr<QSignalSpy> configurations;
};

}
