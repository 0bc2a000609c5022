// The frame-buffer displays: menus and their commands, zoom, mouse, callbacks, the floating window,
// and the picture they paint compared with the frame buffer's display bytes.

#include "DisplayFakes.h"
#include "QtTestApp.h"

#include "beamkit_wrapper/tests/WrapperFixture.h"
#include "render/display/DisplayBackBuffer.h"
#include "render/display/DisplayEmbedded_Qt.h"
#include "render/display/DisplayFloating_Qt.h"
#include "render/pipeline/AdaptiveFrameSamplerNSucceed.h"
#include "render/pipeline/FrameBuffer.h"
#include "render/pipeline/FrameBufferDisplayDataServer.h"
#include "render/pipeline/IRenderStatusWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <thread>

namespace Corvane::Render {
namespace {

using Corvane::Testing::DrainGuiEvents;
using Corvane::Testing::FakeDisplayModes;
using Corvane::Testing::FakeSampler;
using Corvane::Testing::RecordingCallback;
using Corvane::Testing::RecordingMouseHandler;
using Strings = std::vector<std::string>;

// A parent that records the mouse presses its child leaves to it.
class ParentWidget : public QWidget
{
public:
    std::vector<Qt::MouseButton> presses;

protected:
    // The base class is not called: it would ignore the event and let it travel further up.
    // Recording it here ends its way.
    void mousePressEvent(QMouseEvent* event) override { presses.push_back(event->button()); }
};

// Compared by text, command id and check mark together, so a single expected list covers a menu's
// wording, order, numbering and state. The stream operator makes a mismatch readable in the test
// output.
struct MenuEntry
{
    std::string text;
    int id;
    bool checked;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
    friend std::ostream& operator<<(std::ostream& out, const MenuEntry& e)
    {
        return out << "{" << e.text << ", " << e.id << (e.checked ? ", checked}" : "}");
    }
};

// The menu's items in order; separators as "-".
std::vector<MenuEntry> Entries(QMenu* menu)
{
    std::vector<MenuEntry> entries;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            entries.push_back({"-", -1, false});
        else
            entries.push_back({action->text().toStdString(), action->data().toInt(), action->isChecked()});
    }
    return entries;
}

// Holds one parent, one frame buffer and one display for a test. The helpers build them as needed,
// and TearDown releases whatever was made, so a test that deletes its display early must also set
// the pointer to null.
class DisplayTest : public Corvane::Testing::WrapperTest
{
public:
    void SetUp() override
    {
        WrapperTest::SetUp();
        // The place of a closed floating window outlives its display, so it is cleared here to
        // keep one test from moving the next one's window.
        DisplayFloating_Qt::ForgetPlacement();
        parent = std::make_unique<ParentWidget>();
        parent->resize(200, 150);
        parent->show();
    }

    void TearDown() override
    {
        // The order matters: the display was given the frame buffer and has its window under the
        // parent, so it goes first. Events still queued are run before the frame buffer is
        // released, and the base fixture, whose context the frame buffer was initialised with,
        // comes last.
        if (display)
            display->DeleteThis();
        display = nullptr;
        parent.reset();
        DrainGuiEvents();
        if (frameBuffer)
            frameBuffer->DeleteThis();
        frameBuffer = nullptr;
        WrapperTest::TearDown();
    }

    // A failed ASSERT leaves this helper alone, not the calling test. The frame buffer starts with
    // a single attachment, "o_color", at index 0.
    void MakeFrameBuffer(int width, int height)
    {
        frameBuffer = CreateFrameBuffer();
        ASSERT_NE(frameBuffer, nullptr);
        ASSERT_TRUE(frameBuffer->Init(&console, context, width, height, "o_color"));
    }

    void AddAttachment(const char* name)
    {
        ASSERT_TRUE(frameBuffer->AddAttachment(name, IBKFrameBufferAttachment::kFormat_RGBA,
                                               IBKFrameBufferAttachment::kDataType_Float, false,
                                               IBKFrameBufferAttachment::kBlendMode_0, Color4f()));
    }

    // A colour attachment of red at alpha 2 (red once normalised by alpha) and an "o_background"
    // of blue, as a frame's passes leave them.
    void MakeRedAndBlueFrameBuffer(int width, int height)
    {
        MakeFrameBuffer(width, height);
        AddAttachment("o_background");
        // Index 0 is "o_color" and index 1 the attachment just added. Dividing by alpha turns 2 /
        // 2 into 1, shown as #ff0000; without that step red would stay at 2.
        FillAttachment(0, Color4fSSE(2.0f, 0.0f, 0.0f, 2.0f));
        FillAttachment(1, Color4fSSE(0.0f, 0.0f, 1.0f, 1.0f));
    }

    void FillAttachment(int index, const Color4fSSE& colour)
    {
        // Writes straight into the client buffer, one Color4fSSE for each pixel, so the attachment
        // must hold four floats a pixel.
        auto* pixels = reinterpret_cast<Color4fSSE*>(frameBuffer->GetAttachment(index)->GetClientBuffer());
        ASSERT_NE(pixels, nullptr);
        std::fill_n(pixels, frameBuffer->GetWidth() * frameBuffer->GetHeight(), colour);
    }

    // A floating display of the frame buffer with its window made, not yet shown.
    DisplayFloating_Qt* MakeFloating(int width, int height)
    {
        display = CreateFrameBufferDisplay(Floating);
        auto* floating = static_cast<DisplayFloating_Qt*>(display);
        // EXPECT rather than ASSERT, because a function with a return value cannot use ASSERT.
        // Callers check HasFailure() before they go on with the window.
        EXPECT_TRUE(floating->Init(frameBuffer, &console));
        EXPECT_TRUE(floating->Create(width, height, parent.get()));
        return floating;
    }

    // Without a frame buffer Init is skipped, which the menu test for that case relies on. With
    // `create` false the window is left for the caller to make, and the sizes go unused.
    DisplayEmbedded_Qt* MakeEmbedded(int width = 32, int height = 24, bool create = true)
    {
        display = CreateFrameBufferDisplay(Embedded);
        auto* embedded = dynamic_cast<DisplayEmbedded_Qt*>(display);
        EXPECT_NE(embedded, nullptr);
        if (frameBuffer) {
            EXPECT_TRUE(embedded->Init(frameBuffer, &console));
        }
        if (create) {
            EXPECT_TRUE(embedded->Create(width, height, parent.get()));
        }
        return embedded;
    }

    std::vector<MenuEntry> MenuOf(DisplayEmbedded_Qt* embedded)
    {
        // The display hands over a new menu each time, built from its current state; it is deleted
        // as soon as its entries are copied.
        std::unique_ptr<QMenu> menu(embedded->BuildContextMenu());
        return Entries(menu.get());
    }

    // The colour a display's window shows just inside the picture's top-left corner, once the GUI
    // thread has run what was queued for it.
    static std::string ShownAt(QWidget* window, const Vector2i& offset)
    {
        DrainGuiEvents();
        // Grabbing renders the widget into an image, so this checks the painting and not just the
        // back buffer. The colour comes back as "#rrggbb".
        return window->grab().toImage().pixelColor(offset.x + 1, offset.y + 1).name().toStdString();
    }

    // Opens the display's context menu with a right click and picks the entry of that text.
    static void Choose(QWidget* window, const QString& text)
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(window->mapToGlobal(QPoint(2, 2))),
                          Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        // Delivered synchronously, so the popup is already open when the call returns and can be
        // looked up as the active one.
        QApplication::sendEvent(window, &press);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == text)
                chosen = action;
        ASSERT_NE(chosen, nullptr) << text.toStdString();
        // Triggering the action stands for the user's click and needs no position inside the
        // popup.
        chosen->trigger();
        menu->close();
        // The menu's choice is carried out once the menu is gone.
        DrainGuiEvents();
    }

    std::unique_ptr<ParentWidget> parent;
    // Both are plain pointers released through DeleteThis in TearDown, unlike the parent, which
    // its unique_ptr owns.
    IFrameBuffer* frameBuffer = nullptr;
    IFrameBufferDisplay* display = nullptr;
};

TEST_F(DisplayTest, FactoryMakesTheTwoKindsOnly)
{
    IFrameBufferDisplay* embedded = CreateFrameBufferDisplay(Embedded);
    IFrameBufferDisplay* floating = CreateFrameBufferDisplay(Floating);
    EXPECT_NE(dynamic_cast<IFrameBufferDisplayEmbedded*>(embedded), nullptr);
    EXPECT_NE(dynamic_cast<IFrameBufferDisplayFloating*>(floating), nullptr);
    // Values just outside the two known kinds, one on either side, must give null rather than some
    // default display.
    EXPECT_EQ(CreateFrameBufferDisplay(static_cast<FrameBufferDisplayType>(2)), nullptr);
    EXPECT_EQ(CreateFrameBufferDisplay(static_cast<FrameBufferDisplayType>(-1)), nullptr);
    embedded->DeleteThis();
    floating->DeleteThis();
}

TEST_F(DisplayTest, InitNeedsAFrameBufferAndAConsole)
{
    MakeFrameBuffer(4, 4);
    for (FrameBufferDisplayType type : {Embedded, Floating}) {
        IFrameBufferDisplay* d = CreateFrameBufferDisplay(type);
        EXPECT_FALSE(d->Init(nullptr, &console));
        EXPECT_FALSE(d->Init(frameBuffer, nullptr));
        // The same object is tried again after two refusals, so a failed Init must leave the
        // display able to succeed later.
        EXPECT_TRUE(d->Init(frameBuffer, &console));
        d->DeleteThis();
    }
}

TEST_F(DisplayTest, WithoutFrameBufferTheMenuOnlyClosesTheParent)
{
    // MakeFrameBuffer was not called, so the display never sees Init, yet its window and menu must
    // still work.
    DisplayEmbedded_Qt* embedded = MakeEmbedded();
    EXPECT_EQ(MenuOf(embedded), (std::vector<MenuEntry>{{"&Close", 1, false}}));
    embedded->HandleCommand(DisplayEmbedded_Qt::kCommandClose);
    EXPECT_FALSE(parent->isVisible());
}

TEST_F(DisplayTest, MenuListsAttachmentsChannelsModesAndItems)
{
    MakeFrameBuffer(8, 8);
    DisplayEmbedded_Qt* embedded = MakeEmbedded();
    // One attachment: nothing to choose between.
    EXPECT_EQ(MenuOf(embedded), (std::vector<MenuEntry>{{"End &Session", 0, false}}));

    AddAttachment("o_depth");
    AddAttachment("o_normal");
    FakeSampler sampler(8, 8);
    FakeDisplayModes modes;
    modes.mode = IMgrDisplayModes::DisplayModeAO;
    embedded->SetAdaptiveFrameSampler(&sampler);
    embedded->SetMgrDisplayModes(&modes);
    int first = 0, second = 0;
    // Ids of added items start at 3, because the callbacks receive them as event codes and 0, 1
    // and 2 are used for the display's own events.
    ASSERT_TRUE(embedded->AddMenuItem("Save Picture", &first));
    ASSERT_TRUE(embedded->AddMenuItem("Über", &second));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 4);

    // Each section numbers its commands from its own base: channels from 3, attachments from 105,
    // modes from 206. Added items carry their id plus 304, so id 3 becomes 307 and id 4 becomes
    // 308. Separators stand between sections, and each of the three choice sections has one
    // checked entry of its own.
    const std::vector<MenuEntry> expected = {
        {"End &Session", 0, false},
        {"-", -1, false},
        {"Display Color", 3, true},
        {"Display Samples", 4, false},
        {"Display Variance", 5, false},
        {"-", -1, false},
        {"Display \"o_color\"", 105, true},
        {"Display \"o_depth\"", 106, false},
        {"Display \"o_normal\"", 107, false},
        {"-", -1, false},
        {"Realistic", 206, false},
        {"Ambient Occlusion", 207, true},
        {"Ambient Occlusion(2)", 208, false},
        {"Simple Lighting", 209, false},
        {"Fast Image-Based Lighting", 210, false},
        {"-", -1, false},
        {"Save Picture", 307, false},
        {"Über", 308, false},
    };
    EXPECT_EQ(MenuOf(embedded), expected);

    embedded->RemoveMenuItem(4);
    embedded->RemoveMenuItem(99); // none such
    std::vector<MenuEntry> after = MenuOf(embedded);
    ASSERT_FALSE(after.empty());
    // With "Über" gone the other item keeps its command 307.
    EXPECT_EQ(after.back(), (MenuEntry{"Save Picture", 307, false}));
    // The sampler and modes are locals that die before TearDown deletes the display, so the
    // display has to let go of them here.
    embedded->SetAdaptiveFrameSampler(nullptr);
    embedded->SetMgrDisplayModes(nullptr);
}

TEST_F(DisplayTest, MenuCommandsChangeWhatIsShown)
{
    MakeFrameBuffer(8, 8);
    AddAttachment("o_depth");
    AddAttachment("o_normal");
    DisplayEmbedded_Qt* embedded = MakeEmbedded(8, 8);
    FakeSampler sampler(8, 8);
    FakeDisplayModes modes;
    embedded->SetAdaptiveFrameSampler(&sampler);
    embedded->SetMgrDisplayModes(&modes);
    auto* server = static_cast<FrameBuffer*>(frameBuffer)->GetServer();
    // Builds a fresh menu for each call and returns the ids of its checked entries in menu order:
    // the channel, the attachment and the mode.
    auto checked = [&] {
        std::vector<int> ids;
        for (const MenuEntry& e : MenuOf(embedded))
            if (e.checked)
                ids.push_back(e.id);
        return ids;
    };

    // 107 is 105 + 2, the third attachment. The channel and mode marks stay where they were, as
    // the three choices are independent.
    embedded->HandleCommand(107);
    EXPECT_EQ(server->GetDisplayAttachmentIndex(), 2);
    EXPECT_EQ(checked(), (std::vector<int>{3, 107, 206}));

    // A sampler channel is shown from the sampler's own display data.
    embedded->HandleCommand(5);
    // Command 3 is the frame buffer's colour, so sampler channels start at 4 and command 5 asks
    // the sampler for channel 1, "Variance".
    EXPECT_EQ(sampler.channels, (std::vector<int>{1}));
    EXPECT_EQ(sampler.data.conversions, 1);
    // Green can come from nowhere but the sampler's data here. The back buffer is read directly,
    // without waiting for a paint.
    EXPECT_EQ(embedded->GetBackBuffer()->Snapshot().pixelColor(0, 0), QColor(0, 255, 0));
    EXPECT_EQ(checked(), (std::vector<int>{5, 107, 206}));

    embedded->HandleCommand(3);
    EXPECT_EQ(sampler.data.conversions, 1) << "colour comes from the frame buffer again";
    EXPECT_EQ(checked(), (std::vector<int>{3, 107, 206}));

    // Every mode is reachable, the fast image-based one included, and each restarts rendering.
    for (int mode = 0; mode <= 4; ++mode)
        embedded->HandleCommand(206 + mode);
    // The second value of each pair is the restart flag. Mode 0 was current already, and choosing
    // it is still passed on.
    EXPECT_EQ(modes.switches,
              (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}, {3, true}, {4, true}}));
    EXPECT_EQ(checked(), (std::vector<int>{3, 107, 210}));

    // Unknown commands do nothing.
    RecordingCallback callback;
    // The commands below fall between or beyond the sections; 307 would be the first added item,
    // but this display has none. Any event sent by mistake would end up in the recorder.
    embedded->AddCallback(&callback);
    for (int command : {2, 250, 306, 307, 1000, -5})
        embedded->HandleCommand(command);
    EXPECT_TRUE(callback.heard.empty());
    embedded->RemoveCallback(&callback);
    embedded->SetAdaptiveFrameSampler(nullptr);
    embedded->SetMgrDisplayModes(nullptr);
}

TEST_F(DisplayTest, EndSessionAndItemsReachTheCallbacks)
{
    MakeFrameBuffer(4, 4);
    DisplayEmbedded_Qt* embedded = MakeEmbedded();
    RecordingCallback a, b;
    embedded->AddCallback(&a);
    embedded->AddCallback(&a); // kept once
    embedded->AddCallback(&b);
    int first = 0, second = 0;
    embedded->AddMenuItem("One", &first);
    embedded->AddMenuItem("Two", &second);

    embedded->HandleCommand(DisplayEmbedded_Qt::kCommandEndSession);
    // Command 308 is the item with id 4, and the callbacks are told that id, not the command
    // number.
    embedded->HandleCommand(308);
    EXPECT_EQ(a.heard, (Strings{"event:2", "event:4"}));
    EXPECT_EQ(b.heard, (Strings{"event:2", "event:4"}));

    embedded->RemoveMenuItem(second);
    // The item no longer exists, so its old command must reach nobody.
    embedded->HandleCommand(308);
    EXPECT_EQ(a.heard.size(), 2u);

    // A callback that removes itself and its neighbour while being told: the removal takes effect
    // after the notification, but a callback already marked for removal is skipped by it.
    a.onEvent = [&](int) {
        embedded->RemoveCallback(&a);
        embedded->RemoveCallback(&b);
    };
    // On the first call `a` hears event 3 and marks itself and `b` for removal, so `b` is passed
    // over. By the second call both are gone and neither list grows.
    embedded->HandleCommand(307);
    embedded->HandleCommand(307);
    EXPECT_EQ(a.heard, (Strings{"event:2", "event:4", "event:3"}));
    EXPECT_EQ(b.heard, (Strings{"event:2", "event:4"}));
}

TEST_F(DisplayTest, DeletionTellsTheCallbacksInOrder)
{
    MakeFrameBuffer(4, 4);
    DisplayEmbedded_Qt* embedded = MakeEmbedded();
    RecordingCallback callback;
    embedded->AddCallback(&callback);
    // Event 1 is sent first, event 0 follows as the window goes, and the release comes last, when
    // the callback hears from this display no more.
    display->DeleteThis();
    // Keeps TearDown from deleting the display a second time.
    display = nullptr;
    EXPECT_EQ(callback.heard, (Strings{"event:1", "event:0", "released"}));
}

TEST_F(DisplayTest, WindowDestroyedWithItsParent)
{
    MakeFrameBuffer(4, 4);
    DisplayEmbedded_Qt* embedded = MakeEmbedded();
    RecordingCallback callback;
    embedded->AddCallback(&callback);
    // Deletes the embedded window as a child widget while the display object lives on. That is why
    // event 0 arrives without event 1 or the release.
    parent.reset();
    EXPECT_EQ(callback.heard, (Strings{"event:0"}));
    EXPECT_EQ(embedded->GetWindow(), nullptr);
    // Without a window the display still converts, and paints nothing.
    embedded->Update();
    // Zooming needs a window, so the request is dropped and the level stays at 0.
    embedded->Zoom(0, nullptr);
    EXPECT_EQ(embedded->GetZoom(), 0);
    embedded->RemoveCallback(&callback);
}

TEST_F(DisplayTest, ZoomStaysWithinItsLimits)
{
    MakeFrameBuffer(4, 4);
    DisplayEmbedded_Qt* embedded = MakeEmbedded();
    // Direction 0 zooms in one step a call. The seventeenth call is one past the limit of 16 and
    // must change nothing; otherwise the sixteen steps back below would not end at 0.
    for (int i = 0; i < 17; ++i)
        embedded->Zoom(0, nullptr);
    EXPECT_EQ(embedded->GetZoom(), 16);
    for (int i = 0; i < 16; ++i)
        embedded->Zoom(1, nullptr);
    EXPECT_EQ(embedded->GetZoom(), 0);
    // Nine steps out from 0 run one past the lower limit of -8.
    for (int i = 0; i < 9; ++i)
        embedded->Zoom(5, nullptr);
    EXPECT_EQ(embedded->GetZoom(), -8);
    // A negative direction counts as zooming in, and its size does not matter: -3 moves a single
    // step, from -8 to -7. Positive values, such as the 1 and 5 above, zoom out.
    embedded->Zoom(-3, nullptr);
    EXPECT_EQ(embedded->GetZoom(), -7);
}

TEST_F(DisplayTest, ScreenAndImagePointsFollowTheZoom)
{
    MakeFrameBuffer(4, 4);
    DisplayEmbedded_Qt* embedded = MakeEmbedded(100, 80);
    embedded->ParentResized(); // centres the 100 x 80 picture in the 200 x 150 parent
    const Vector2i offset = embedded->GetImageOffset();
    // (200 - 100) / 2 = 50 and (150 - 80) / 2 = 35.
    EXPECT_EQ(offset, Vector2i(50, 35));
    QWidget* window = embedded->GetWindow();
    // Turns a distance from the picture's corner, in window pixels, into a global screen point.
    // The offset is the one read at zoom 0, and the checks at the other levels rely on it staying
    // the same.
    auto screen = [&](int x, int y) {
        const QPoint p = window->mapToGlobal(QPoint(offset.x + x, offset.y + y));
        return Vector2i(p.x(), p.y());
    };

    EXPECT_EQ(embedded->ScreenToImage(screen(12, 8)), Vector2i(12, 8));
    Vector2i point = screen(0, 0);
    embedded->Zoom(1, &point); // out: -1
    EXPECT_EQ(point, offset) << "the point comes back in window coordinates";
    // At level -1 one screen pixel covers two image pixels, so 12, 8 becomes 24, 16.
    EXPECT_EQ(embedded->ScreenToImage(screen(12, 8)), Vector2i(24, 16));
    EXPECT_EQ(embedded->ImageToScreen(Vector2i(24, 16)), screen(12, 8));
    embedded->Zoom(0, nullptr);
    embedded->Zoom(0, nullptr);
    embedded->Zoom(0, nullptr); // in: 2
    ASSERT_EQ(embedded->GetZoom(), 2);
    // Level 2 enlarges by 2 to the power 2, so the same screen point is 12 / 4 = 3 and 8 / 4 = 2
    // in the image.
    EXPECT_EQ(embedded->ScreenToImage(screen(12, 8)), Vector2i(3, 2));
    EXPECT_EQ(embedded->ImageToScreen(Vector2i(3, 2)), screen(12, 8));

    int w = -1, h = -1;
    embedded->GetClientSize(&w, &h);
    // The size of the whole window, which ParentResized stretched over the parent, and not the 100
    // x 80 of the picture.
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 150);
}

TEST_F(DisplayTest, MouseGoesToTheHandlerThenTheMenuThenTheParent)
{
    MakeFrameBuffer(4, 4);
    DisplayEmbedded_Qt* embedded = MakeEmbedded();
    QWidget* window = embedded->GetWindow();
    // Sends to the display's window itself. When the window ignores a mouse event Qt passes it on
    // to the parent widget, which is how ParentWidget comes to record it.
    auto press = [&](Qt::MouseButton button, QEvent::Type type = QEvent::MouseButtonPress) {
        QMouseEvent event(type, QPointF(7, 9), QPointF(window->mapToGlobal(QPoint(7, 9))), button, button,
                          Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    };

    RecordingMouseHandler handler;
    // Setting a handler returns the one it replaces: null for the first, and the recorder itself
    // when it is taken out at the end.
    EXPECT_EQ(embedded->SetMouseHandler(&handler), nullptr);
    press(Qt::LeftButton);
    press(Qt::LeftButton, QEvent::MouseButtonRelease);
    press(Qt::LeftButton, QEvent::MouseButtonDblClick);
    press(Qt::RightButton);
    ASSERT_EQ(handler.events.size(), 4u);
    EXPECT_EQ(handler.events[0].first, IFrameBufferDisplayMouseHandler::kMouseLeftDown);
    EXPECT_EQ(handler.events[0].second, Vector2i(7, 9));
    EXPECT_EQ(handler.events[1].first, IFrameBufferDisplayMouseHandler::kMouseLeftUp);
    EXPECT_EQ(handler.events[2].first, IFrameBufferDisplayMouseHandler::kMouseLeftDoubleClick);
    EXPECT_EQ(handler.events[3].first, IFrameBufferDisplayMouseHandler::kMouseRightDown);
    EXPECT_TRUE(parent->presses.empty()) << "the handler consumed them";
    // A consumed right press must not open the menu as well.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // Unconsumed: the right button opens the menu, the left goes on to the parent.
    handler.consume = false;
    // Sent before the right press because an open popup would get in the way of what the parent is
    // seen to receive.
    press(Qt::LeftButton);
    EXPECT_EQ(parent->presses, (std::vector<Qt::MouseButton>{Qt::LeftButton}));
    RecordingCallback callback;
    embedded->AddCallback(&callback);
    press(Qt::RightButton);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    menu->actions().at(0)->trigger(); // "End &Session"
    menu->close();
    DrainGuiEvents();
    EXPECT_EQ(callback.heard, (Strings{"event:2"}));

    // With the menu disabled the right button goes to the parent too.
    embedded->DisableContextMenu();
    // The handler still declines the event, so with no menu to open it travels on just as the left
    // press did.
    press(Qt::RightButton);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(parent->presses, (std::vector<Qt::MouseButton>{Qt::LeftButton, Qt::RightButton}));
    EXPECT_EQ(embedded->SetMouseHandler(nullptr), &handler);
    embedded->RemoveCallback(&callback);
}

TEST_F(DisplayTest, GammaUpdatesOnlyWhenItChanges)
{
    MakeFrameBuffer(4, 4);
    DisplayEmbedded_Qt* embedded = MakeEmbedded(4, 4);
    FakeSampler sampler(4, 4);
    embedded->SetAdaptiveFrameSampler(&sampler);
    // Command 4 shows the sampler's first channel. From here each refresh passes through the
    // fake's GetBytes, so its counter tells how often the display converted.
    embedded->HandleCommand(4);
    ASSERT_EQ(sampler.data.conversions, 1);
    // The gamma is still at its starting value of 0, so setting 0 is no change and must not cost a
    // conversion.
    embedded->SetGamma(0.0f);
    EXPECT_EQ(sampler.data.conversions, 1);
    embedded->SetGamma(2.2f);
    EXPECT_EQ(sampler.data.conversions, 2);
    EXPECT_EQ(embedded->GetGamma(), 2.2f);
    embedded->SetGamma(2.2f);
    EXPECT_EQ(sampler.data.conversions, 2);
    embedded->SetAdaptiveFrameSampler(nullptr);
}

TEST(DisplayBackBufferTest, ResizeAnswersWhetherThePictureExists)
{
    DisplayBackBuffer buffer;
    EXPECT_TRUE(buffer.Resize(16, 8));
    EXPECT_TRUE(buffer.Resize(16, 8));
    EXPECT_EQ(buffer.GetWidth(), 16);
    EXPECT_FALSE(buffer.Resize(0, 8));
    EXPECT_FALSE(buffer.Resize(-4, 8));
    // 2^20 by 2^20 is 2^40 pixels. The call has to answer false instead of throwing or wrapping
    // round to a small size.
    EXPECT_FALSE(buffer.Resize(1 << 20, 1 << 20)) << "too large to allocate";
    EXPECT_EQ(buffer.GetWidth(), 0) << "a failed resize leaves no stale picture of the old size";
    // After a failure the buffer must be usable again at a size that fits.
    EXPECT_TRUE(buffer.Resize(3, 3));
}

TEST_F(DisplayTest, CreateFailsWhenTheBackBufferCannotBeMade)
{
    MakeFrameBuffer(4, 4);
    // Init alone is wanted here, as the helper would report the failing Create as a test failure.
    DisplayEmbedded_Qt* embedded = MakeEmbedded(1 << 20, 1 << 20, false);
    // Drops earlier console lines, so an error found below was written by this Create.
    ClearLines();
    EXPECT_FALSE(embedded->Create(1 << 20, 1 << 20, parent.get()));
    EXPECT_EQ(embedded->GetWindow(), nullptr);
    EXPECT_FALSE(LinesAt(IConsole::Error).empty());
    EXPECT_FALSE(embedded->Create(8, 8, nullptr)) << "a child window needs a parent";
    // Neither failure may leave a half-made window behind that would block a later Create.
    EXPECT_TRUE(embedded->Create(8, 8, parent.get()));
}

// Fills the display buffer with a picture whose every pixel differs: red grows to the right,
// green downwards, so a flipped or shifted picture cannot pass.
void FillPattern(IFrameBuffer* frameBuffer, int width, int height)
{
    // Written to the display buffer itself, past the attachments and the normalising step. Adding
    // 1 keeps the first column and row off zero: at width 24 red runs from 1/24 to 1. Blue is
    // constant at a quarter.
    Color4fSSE* pixels = frameBuffer->GetDisplayDataServer()->GetDisplayBuffer();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y * width + x] = Color4fSSE((x + 1) / float(width), (y + 1) / float(height), 0.25f, 1.0f);
}

TEST_F(DisplayTest, FloatingWindowPaintsTheDisplayBytesTheRightWayUp)
{
    const int width = 24, height = 16;
    MakeFrameBuffer(width, height);
    FillPattern(frameBuffer, width, height);
    // Rows are padded to a multiple of 4 bytes, as the alignment passed to GetBytes asks. For
    // width 24 that is (72 + 3) & ~3 = 72, so there is no padding, and the pitch worked out below
    // is 72 as well.
    std::vector<uint8_t> bytes(((width * 3 + 3) & ~3) * height);
    const size_t pitch = bytes.size() / height;
    ASSERT_TRUE(frameBuffer->GetDisplayDataServer()->GetBytes(nullptr, 0.0f, bytes.data(),
                                                              IDisplayDataServer::kByteFormat_BGR, 4));
    // The bytes are in blue, green, red order, while QColor takes red first.
    auto expected = [&](int x, int y) {
        const uint8_t* p = bytes.data() + y * pitch + x * 3;
        return QColor(p[2], p[1], p[0]);
    };
    // Guards the test itself: were both rows equally green, an upside-down picture would pass the
    // comparison.
    ASSERT_GT(expected(0, height - 1).green(), expected(0, 0).green()) << "the pattern tells top from bottom";

    DisplayFloating_Qt* floating = MakeFloating(width, height);
    ASSERT_FALSE(HasFailure());
    floating->Show();
    // Refreshed from the render thread, painted on the GUI thread.
    std::thread render([&] { floating->Update(); });
    // Joined before the events are drained, so the paint request made by the other thread is
    // already queued by then.
    render.join();
    DrainGuiEvents();

    DisplayEmbedded_Qt* embedded = floating->GetEmbedded();
    const Vector2i offset = embedded->GetImageOffset();
    EXPECT_EQ(offset, Vector2i(DisplayEmbedded_Qt::kMargin, DisplayEmbedded_Qt::kMargin));
    const QImage shot = embedded->GetWindow()->grab().toImage();
    // Makes sure the columns read below exist in the grabbed image.
    ASSERT_GE(shot.width(), width + offset.x);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(shot.pixelColor(offset.x + x, offset.y + y), expected(x, y)) << x << "," << y;
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(128, 128, 128)) << "the margin";

    // Zoomed in once: the top-left quarter, every pixel a 2 x 2 block.
    Vector2i point = offset;
    // Zooms about the picture's top-left corner, which therefore stays in place and leaves the
    // offset unchanged.
    embedded->Zoom(0, &point);
    ASSERT_EQ(embedded->GetZoom(), 1);
    ASSERT_EQ(embedded->GetImageOffset(), offset);
    const QImage zoomed = embedded->GetWindow()->grab().toImage();
    // Window pixels 0 and 1 both show image pixel 0, pixels 2 and 3 show pixel 1, and so on up to
    // image pixel 11, 7.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(zoomed.pixelColor(offset.x + x, offset.y + y), expected(x / 2, y / 2)) << x << "," << y;

    // Zoomed out once: the whole picture at half size, centred.
    embedded->Zoom(1, nullptr);
    // Two steps out from level 1: back to 0, then to -1.
    embedded->Zoom(1, nullptr);
    const QImage shrunk = embedded->GetWindow()->grab().toImage();
    EXPECT_EQ(shrunk.pixelColor(offset.x, offset.y), QColor(128, 128, 128));
    // The 12 x 8 picture sits in the middle of the 24 x 16 area: 6 columns in from the left and 4
    // rows down. Its last column is left + 11, so left + 12 must be grey again. Exact colours are
    // not compared, as shrinking may blend neighbouring pixels.
    const int left = offset.x + width / 4, top = offset.y + height / 4;
    EXPECT_NE(shrunk.pixelColor(left, top), QColor(128, 128, 128));
    EXPECT_NE(shrunk.pixelColor(left + width / 2 - 1, top + height / 2 - 1), QColor(128, 128, 128));
    EXPECT_EQ(shrunk.pixelColor(left + width / 2, top + height / 2), QColor(128, 128, 128));
}

// After the frame's last pass nothing refreshes the display data again, so an attachment picked
// in the floating window's menu then is taken from the frame buffer as it stands, at once; before
// any pass there is nothing to show yet.
TEST_F(DisplayTest, FloatingWindowShowsAnAttachmentChosenAfterTheFrame)
{
    const int width = 8, height = 6;
    MakeRedAndBlueFrameBuffer(width, height);

    DisplayFloating_Qt* floating = MakeFloating(width, height);
    ASSERT_FALSE(HasFailure());
    floating->Show();
    DisplayEmbedded_Qt* embedded = floating->GetEmbedded();
    QWidget* window = embedded->GetWindow();
    const Vector2i offset = embedded->GetImageOffset();
    auto shown = [&] { return ShownAt(window, offset); };
    auto choose = [&](const QString& text) { Choose(window, text); };

    // Before the first pass: the display stays as it was.
    choose("Display \"o_background\"");
    // The blue is already in the attachment, but no pass has finished, so the window must not take
    // it from there.
    EXPECT_EQ(shown(), "#000000");
    // Goes back to the first attachment, so the pass below shows red.
    choose("Display \"o_color\"");

    // The frame's last pass, as the render loop ends it: the colour picture.
    ASSERT_TRUE(frameBuffer->GetDisplayDataServer()->UpdateNormalizeByAlpha());
    std::thread render([&] { floating->Update(); });
    render.join();
    EXPECT_EQ(shown(), "#ff0000");

    // No Update follows this choice: the menu command must refresh the picture by itself.
    choose("Display \"o_background\"");
    EXPECT_EQ(shown(), "#0000ff");
    choose("Display \"o_color\"");
    EXPECT_EQ(shown(), "#ff0000") << "refreshed as the last pass did: normalised by alpha";
}

// Stopping the render (or a restart, or a failure) may end a pass part way: the attachments then
// hold a picture in part cleared that no pass finished. An attachment chosen then is not shown
// from them; the display keeps the last finished picture until a pass finishes again.
TEST_F(DisplayTest, FloatingWindowKeepsTheLastFinishedPictureAfterAStoppedPass)
{
    const int width = 8, height = 6;
    MakeRedAndBlueFrameBuffer(width, height);

    DisplayFloating_Qt* floating = MakeFloating(width, height);
    ASSERT_FALSE(HasFailure());
    floating->Show();
    QWidget* window = floating->GetEmbedded()->GetWindow();
    const Vector2i offset = floating->GetEmbedded()->GetImageOffset();
    // Ends a pass the way the render loop does: the pass number, then the normalised display data,
    // then the refresh from another thread. The join makes the queued paint visible to the next
    // ShownAt. A failed ASSERT in here leaves the lambda alone.
    auto finishPass = [&](int pass) {
        frameBuffer->SetPassInfo(pass, 16);
        ASSERT_TRUE(frameBuffer->GetDisplayDataServer()->UpdateNormalizeByAlpha());
        std::thread render([&] { floating->Update(); });
        render.join();
    };
    finishPass(3);
    ASSERT_EQ(ShownAt(window, offset), "#ff0000");

    // The next pass clears the background attachment and is stopped before it renders it.
    FillAttachment(1, Color4fSSE(0.0f, 0.0f, 0.0f, 0.0f));
    // Marks the attachments as part-way through a pass. Without it the choice below would be taken
    // from the cleared attachment.
    frameBuffer->MarkPassUnfinished();
    // The choice is remembered although it is not shown: the next finished pass displays this
    // attachment without being asked again.
    Choose(window, "Display \"o_background\"");
    EXPECT_EQ(ShownAt(window, offset), "#ff0000") << "not the cleared attachment";

    // Rendered again, the pass finishes: its refresh shows the chosen attachment.
    FillAttachment(1, Color4fSSE(0.0f, 1.0f, 0.0f, 1.0f));
    finishPass(4);
    // Green rather than the blue of the start, which proves the picture was read after the new
    // pass.
    EXPECT_EQ(ShownAt(window, offset), "#00ff00");
    Choose(window, "Display \"o_color\"");
    EXPECT_EQ(ShownAt(window, offset), "#ff0000");
}

// The menu's other entries after the frame's last pass: a sampler channel and "Display Color" are
// shown at once from what the sampler and the frame buffer hold; a display mode asks for a new
// frame (it renders differently) and the picture stays until that frame's passes come; the
// session entry reaches the callbacks.
TEST_F(DisplayTest, FloatingWindowShowsChannelsChosenAfterTheFrame)
{
    const int width = 8, height = 6;
    MakeRedAndBlueFrameBuffer(width, height);
    AdaptiveFrameSamplerNSucceed sampler;
    ASSERT_TRUE(sampler.Init(context, width, height));
    // Both figures are kept small so that the four passes below give the sampler channels
    // something to show.
    sampler.SetMinPasses(2);
    sampler.SetTestInterval(4);
    FakeDisplayModes modes;
    RecordingCallback callback;

    DisplayFloating_Qt* floating = MakeFloating(width, height);
    ASSERT_FALSE(HasFailure());
    floating->SetAdaptiveFrameSampler(&sampler);
    floating->SetMgrDisplayModes(&modes);
    floating->AddCallback(&callback);
    floating->Show();
    DisplayEmbedded_Qt* embedded = floating->GetEmbedded();
    QWidget* window = embedded->GetWindow();
    const Vector2i offset = embedded->GetImageOffset();
    auto shown = [&] { return ShownAt(window, offset); };
    auto choose = [&](const QString& text) { Choose(window, text); };

    // The frame's passes as the render loop runs them; the last one ends the frame.
    sampler.InitPassSequence(1);
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_TRUE(frameBuffer->GetDisplayDataServer()->UpdateNormalizeByAlpha());
        sampler.SetPassResult(pass, frameBuffer);
        // Each pass is joined before the next begins, so the frame buffer and the sampler are not
        // written while a refresh reads them.
        std::thread render([&] { floating->Update(); });
        render.join();
    }
    ASSERT_EQ(shown(), "#ff0000");

    choose("Display Sample Density");
    // The exact colour is the sampler's affair. It is enough that it differs from the frame
    // buffer's red and from an empty black, and that the same colour returns later on.
    const std::string density = shown();
    EXPECT_NE(density, "#ff0000");
    EXPECT_NE(density, "#000000");
    choose("Display Compare Image");
    EXPECT_EQ(shown(), "#ff0000") << "the colour the last test compared with";
    choose("Display \"o_background\"");
    EXPECT_EQ(shown(), "#0000ff");
    choose("Display Sample Density");
    EXPECT_EQ(shown(), density);
    choose("Display Color");
    // Blue and not red: viewing a sampler channel left the frame buffer's own choice of
    // "o_background" untouched.
    EXPECT_EQ(shown(), "#0000ff") << "the frame buffer's chosen attachment again";
    choose("Display \"o_color\"");
    EXPECT_EQ(shown(), "#ff0000");

    choose("Ambient Occlusion");
    // The pair is mode 1 with the restart flag set. The fake renders nothing, so no new pass can
    // replace the picture before the next check.
    EXPECT_EQ(modes.switches, (std::vector<std::pair<int, bool>>{{1, true}})) << "a new frame is asked for";
    EXPECT_EQ(shown(), "#ff0000") << "until the new frame's passes";

    choose("End &Session");
    EXPECT_EQ(callback.heard, Strings{"event:2"});
    // The callback, sampler and modes are locals, so the display must drop them before they go out
    // of scope.
    floating->RemoveCallback(&callback);
    floating->SetAdaptiveFrameSampler(nullptr);
    floating->SetMgrDisplayModes(nullptr);
}

TEST_F(DisplayTest, FloatingWindowHoldsTheDisplayAndAStatusBar)
{
    MakeFrameBuffer(40, 30);
    display = CreateFrameBufferDisplay(Floating);
    auto* floating = static_cast<DisplayFloating_Qt*>(display);
    ASSERT_TRUE(floating->Init(frameBuffer, &console));
    EXPECT_FALSE(floating->Create(40, 30, nullptr));
    ASSERT_TRUE(floating->Create(40, 30, parent.get()));
    // The refusal must leave the existing window in place, as the checks after it go on using it.
    EXPECT_FALSE(floating->Create(40, 30, parent.get())) << "one window per display";
    QWidget* window = floating->GetHWND();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), "Tundral");

    IRenderStatusWindow* status = floating->GetStatusWindow();
    ASSERT_NE(status, nullptr);
    // The embedded display is given the same status window, so its figures land in the bar of the
    // floating one.
    EXPECT_EQ(floating->GetEmbedded()->GetStatusWindow(), status);
    // The client area is the picture with its margin above the status bar.
    EXPECT_EQ(window->size(), QSize(50, 40 + status->GetHeight()));
    EXPECT_EQ(floating->GetEmbedded()->GetWindow()->geometry(), QRect(0, 0, 50, 40));
    auto* bar = window->findChild<QStatusBar*>();
    ASSERT_NE(bar, nullptr);
    // QRect::bottom() is the last row inside the rectangle, hence the height less 1.
    EXPECT_EQ(bar->geometry().bottom(), window->height() - 1);

    // Resizing the window keeps the picture centred and the bar at the bottom.
    floating->Show();
    window->resize(150, 100 + status->GetHeight());
    DrainGuiEvents();
    // The area above the bar is 150 x 100, so the offsets are (150 - 40) / 2 = 55 and (100 - 30) /
    // 2 = 35.
    EXPECT_EQ(floating->GetEmbedded()->GetImageOffset(), Vector2i(55, 35));
    EXPECT_EQ(bar->geometry().bottom(), window->height() - 1);

    // Forwarded to the embedded display.
    int id = 0;
    EXPECT_TRUE(floating->AddMenuItem("Item", &id));
    EXPECT_EQ(id, 3);
    floating->SetGamma(1.8f);
    EXPECT_EQ(floating->GetGamma(), 1.8f);
    FakeDisplayModes modes;
    floating->SetMgrDisplayModes(&modes);
    EXPECT_EQ(floating->GetMgrDisplayModes(), &modes);
    floating->SetMgrDisplayModes(nullptr);
}

TEST_F(DisplayTest, FloatingWindowClosesOnlyWhenAllowedAndRemembersWhere)
{
    MakeFrameBuffer(20, 20);
    display = CreateFrameBufferDisplay(Floating);
    auto* floating = static_cast<DisplayFloating_Qt*>(display);
    ASSERT_TRUE(floating->Init(frameBuffer, &console));
    ASSERT_TRUE(floating->Create(20, 20, parent.get()));
    floating->Show();
    floating->GetHWND()->move(123, 77);
    // Read back rather than taken as 123, 77, because the platform may place the window elsewhere
    // than asked.
    const QPoint where = floating->GetHWND()->frameGeometry().topLeft();
    RecordingCallback callback;
    floating->AddCallback(&callback);

    floating->DisableClosing();
    // close() answers whether the window accepted. The events are drained afterwards so that a
    // deletion queued by mistake would show in the checks below.
    EXPECT_FALSE(floating->GetHWND()->close());
    DrainGuiEvents();
    ASSERT_NE(floating->GetHWND(), nullptr);
    EXPECT_TRUE(floating->IsCreated());

    floating->EnableClosing();
    EXPECT_TRUE(floating->GetHWND()->close());
    // The window is looked at after the queue has run, so a deletion put off by the close has
    // taken place by then.
    DrainGuiEvents();
    EXPECT_EQ(floating->GetHWND(), nullptr);
    EXPECT_FALSE(floating->IsCreated());
    EXPECT_EQ(callback.heard, (Strings{"event:0"})) << "the embedded window went with it";

    // A separate display shows that the place is shared between displays and not kept in the one
    // that closed. It is not stored in the fixture, so the test deletes it by hand.
    IFrameBufferDisplay* next = CreateFrameBufferDisplay(Floating);
    auto* second = static_cast<DisplayFloating_Qt*>(next);
    ASSERT_TRUE(second->Init(frameBuffer, &console));
    ASSERT_TRUE(second->Create(20, 20, parent.get()));
    EXPECT_EQ(second->GetHWND()->frameGeometry().topLeft(), where);
    next->DeleteThis();

    // The first display can open its window again.
    ASSERT_TRUE(floating->Create(20, 20, parent.get()));
    floating->RemoveCallback(&callback);
}

TEST_F(DisplayTest, FloatingTitleIsCutTo127Characters)
{
    MakeFrameBuffer(8, 8);
    display = CreateFrameBufferDisplay(Floating);
    auto* floating = static_cast<DisplayFloating_Qt*>(display);
    ASSERT_TRUE(floating->Init(frameBuffer, &console));
    // With no window yet the title is kept and applied by Create.
    floating->SetTitle("Before the window");
    ASSERT_TRUE(floating->Create(8, 8, parent.get()));
    EXPECT_EQ(floating->GetHWND()->windowTitle(), "Before the window");

    // Called off the GUI thread, so the window's title changes once the queued call has run; hence
    // the join and the drain before the check.
    std::thread other([&] { floating->SetTitle(std::string(200, 'x')); });
    other.join();
    DrainGuiEvents();
    EXPECT_EQ(floating->GetHWND()->windowTitle(), QString(127, 'x'));

    // A character outside the basic plane that would be split by the cut is left out whole.
    std::string title(126, 'y');
    // 126 units and a pair make 128. A plain cut at 127 would keep the first half of the pair, so
    // the title falls back to 126.
    title += "\xF0\x9F\x98\x80"; // one character, two UTF-16 units
    floating->SetTitle(title);
    EXPECT_EQ(floating->GetTitle(), QString(126, 'y'));
}

}
}
