// The render status bar: its texts, its parts and its life on a parent widget.

#include "QtTestApp.h"

#include "render/display/RenderStatusBar_Qt.h"

#include <QLabel>
#include <QStatusBar>
#include <QWidget>

#include <climits>
#include <memory>
#include <thread>

namespace Corvane::Render {
namespace {

using Corvane::Testing::DrainGuiEvents;

class RenderStatusBarTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        parent = std::make_unique<QWidget>();
        parent->resize(400, 300);
        parent->show();
        ASSERT_TRUE(bar.Init(parent.get()));
    }

    QLabel* Label(int part) const
    {
        // The parts are the bar's labels, in the order they were made.
        const QList<QLabel*> labels = bar.GetStatusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        return labels.value(part);
    }

    std::unique_ptr<QWidget> parent;
    RenderStatusBar_Qt bar;
};

TEST_F(RenderStatusBarTest, ShowsThePassFiguresOfOnePass)
{
    bar.SetPassInfo(-3, 0, 12.34f, 5678.9f);
    EXPECT_EQ(bar.GetPartText(0), "\t\tPass:");
    EXPECT_EQ(bar.GetPartText(1), "1/8");
    EXPECT_EQ(bar.GetPartText(2), "0");
    EXPECT_EQ(bar.GetPartText(3), "\t\tTime:");
    EXPECT_EQ(bar.GetPartText(4), "12.3ms");
    EXPECT_EQ(bar.GetPartText(5), "5.68s");
    EXPECT_EQ(bar.GetPartText(6), "");
    EXPECT_EQ(bar.GetPartText(7), "\t\tCPU");
    // What the user sees: the tabs only ask for right alignment.
    EXPECT_EQ(Label(0)->text(), "Pass:");
    EXPECT_TRUE(Label(0)->alignment() & Qt::AlignRight);
    EXPECT_EQ(Label(1)->text(), "1/8");
    EXPECT_EQ(Label(5)->text(), "5.68s");
}

TEST(RenderStatusBarTexts, PassNumbers)
{
    struct Case
    {
        int pass;
        const char* text;
    };
    const Case cases[] = {
        {0, "1"}, {1, "2"}, {-1, "1/2"}, {-2, "1/4"}, {-8, "1/256"}, {INT_MAX, "2147483648"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderStatusBar_Qt::PassText(c.pass), c.text) << c.pass;
    // Absurd fractions still give a text and nothing overflows.
    EXPECT_TRUE(RenderStatusBar_Qt::PassText(INT_MIN).startsWith("1/"));
    EXPECT_EQ(RenderStatusBar_Qt::PassTimeText(0.0f), "0.0ms");
    EXPECT_EQ(RenderStatusBar_Qt::TotalTimeText(0.0f), "0.00s");
    EXPECT_EQ(RenderStatusBar_Qt::TotalTimeText(999.0f), "1.00s");
}

TEST_F(RenderStatusBarTest, PartEdgesFollowTheParentWidth)
{
    const std::array<int, 8> at400 = {30, 90, 150, 190, 250, 310, 320, 370};
    EXPECT_EQ(bar.GetPartRightEdges(), at400);
    for (int part = 0; part < 8; ++part)
        EXPECT_EQ(Label(part)->geometry().x() + Label(part)->geometry().width(), at400[part]) << part;
    EXPECT_EQ(bar.GetWidth(), 400);
    EXPECT_GT(bar.GetHeight(), 0);
    // At the bottom of the parent, across its width.
    EXPECT_EQ(bar.GetStatusBar()->geometry(), QRect(0, 300 - bar.GetHeight(), 400, bar.GetHeight()));

    parent->resize(600, 200);
    bar.ParentWindowResized(600, 200);
    const std::array<int, 8> at600 = {30, 90, 150, 190, 250, 310, 520, 570};
    EXPECT_EQ(bar.GetPartRightEdges(), at600);
    EXPECT_EQ(bar.GetStatusBar()->geometry().bottom(), 199);

    // Narrower than the fixed parts: the spacer and the marker shrink to nothing, never below.
    parent->resize(200, 100);
    for (int part = 0; part < 8; ++part)
        EXPECT_GE(Label(part)->width(), 0) << part;
}

TEST_F(RenderStatusBarTest, HardwareMarker)
{
    bar.SetIsHardwareAccelerated(true);
    EXPECT_EQ(bar.GetPartText(7), "\t\tHW");
    EXPECT_EQ(Label(7)->text(), "HW");
    parent->resize(500, 300); // a relayout keeps the flag
    EXPECT_EQ(bar.GetPartText(7), "\t\tHW");
    bar.SetIsHardwareAccelerated(false);
    EXPECT_EQ(bar.GetPartText(7), "\t\tCPU");
}

TEST_F(RenderStatusBarTest, FiguresFromAnotherThreadReachTheWidgetsOnTheGuiThread)
{
    std::thread render([this] {
        bar.SetPassInfo(4, 7, 1.0f, 2000.0f);
        bar.SetIsHardwareAccelerated(true);
    });
    render.join();
    // Nothing touched the widgets off the GUI thread: the texts change only when it runs.
    EXPECT_EQ(bar.GetPartText(1), "");
    DrainGuiEvents();
    EXPECT_EQ(bar.GetPartText(1), "5");
    EXPECT_EQ(bar.GetPartText(2), "7");
    EXPECT_EQ(bar.GetPartText(5), "2.00s");
    EXPECT_EQ(bar.GetPartText(7), "\t\tHW");
}

TEST_F(RenderStatusBarTest, ShowHideAndDestroy)
{
    EXPECT_TRUE(bar.Hide());
    EXPECT_FALSE(bar.GetStatusBar()->isVisible());
    EXPECT_TRUE(bar.Show());
    EXPECT_TRUE(bar.GetStatusBar()->isVisible());

    EXPECT_TRUE(bar.Destroy());
    EXPECT_EQ(bar.GetStatusBar(), nullptr);
    EXPECT_TRUE(parent->findChildren<QStatusBar*>().isEmpty());
    EXPECT_FALSE(bar.Destroy());
    EXPECT_FALSE(bar.Show());
    EXPECT_FALSE(bar.Hide());
    // Without a window the figures are only stored.
    bar.SetPassInfo(1, 2, 3.0f, 4.0f);
    bar.ParentWindowResized(10, 10);
    // A bar can live again on a new parent.
    EXPECT_TRUE(bar.Init(parent.get()));
    bar.SetPassInfo(1, 2, 3.0f, 4.0f);
    EXPECT_EQ(bar.GetPartText(1), "2");
}

TEST_F(RenderStatusBarTest, OutlivesItsParent)
{
    parent.reset();
    EXPECT_EQ(bar.GetStatusBar(), nullptr);
    std::thread render([this] { bar.SetPassInfo(1, 1, 1.0f, 1.0f); });
    render.join();
    DrainGuiEvents();
    EXPECT_FALSE(bar.Destroy());
}

TEST(RenderStatusBarInit, NeedsAParent)
{
    IRenderStatusWindow* bar = CreateRenderStatusBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->Init(nullptr));
    EXPECT_EQ(bar->GetHeight(), 0);
    EXPECT_EQ(bar->GetWidth(), 0);
    bar->DeleteThis();
}

}
}
