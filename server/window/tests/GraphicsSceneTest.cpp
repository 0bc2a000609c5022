/*
 * Checks how the scene dismisses registered pop-ups on a press elsewhere, and how the pop-up
 * button uses this. The first fixture registers three recording pop-ups that write their names to
 * a shared log, so a test can read who was told and in which order. The second fixture works a
 * real pop-up button through clicks, hover and the Alt key. Opening registers the button's strip
 * with the scene, and closing removes it again.
 */
#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsPopUpButton.h"
#include "server/window/GraphicsScene.h"
#include "server/window/tests/WindowTestSupport.h"
#include "testsupport/TempDir.h"

#include <QGraphicsRectItem>
#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace WindowTesting;

namespace {

// A pop-up that records being dismissed and may do something while it is.
class TestPopup : public QGraphicsObject
{
    Q_OBJECT

public:
    // The log belongs to the fixture and is shared by all three pop-ups; only the pointer is kept
    // here.
    TestPopup(QRectF rect, std::vector<QString>* log, QString name)
        : _rect(rect)
        , _log(log)
        , _name(std::move(name))
    {
    }
    QRectF boundingRect() const override { return _rect; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

    // Optional. A test sets it to change the scene's registrations, or the pop-up itself, in the
    // middle of a dismissal.
    std::function<void()> onDismiss;

public slots:
    // The class has no common pop-up base, so the scene can find this slot only by its name, which
    // must stay as it is.
    void dismissPopup()
    {
        // The name is logged before the callback runs, so the log keeps the order of dismissal
        // whatever the callback does.
        _log->push_back(_name);
        if (onDismiss)
            onDismiss();
    }

private:
    QRectF _rect;
    std::vector<QString>* _log;
    QString _name;
};

class GraphicsSceneTest : public ::testing::Test
{
protected:
    // The pop-ups cover x from 0, 100 and 200, each 50 wide, in the top 50 units, and the plain
    // item covers 300 to 350 on both axes. A press at (200, 200) therefore hits nothing.
    GraphicsSceneTest()
    {
        scene.setSceneRect(0, 0, 400, 400);
        other = new QGraphicsRectItem(300, 300, 50, 50);
        scene.addItem(other);
        for (int i = 0; i < 3; ++i) {
            popups[i] = new TestPopup(QRectF(i * 100, 0, 50, 50), &log, QString("p%1").arg(i));
            scene.addItem(popups[i]);
            scene.addPopup(popups[i]);
        }
    }

    GraphicsScene scene;
    std::vector<QString> log;
    TestPopup* popups[3];
    QGraphicsRectItem* other;
};

TEST_F(GraphicsSceneTest, APressElsewhereDismissesButNotOnAPopupItsChildrenOrAnAnchor)
{
    auto* inside = new QGraphicsRectItem(110, 10, 10, 10, popups[1]);
    auto* anchor = new QGraphicsRectItem(0, 300, 50, 50);
    scene.addItem(anchor);
    scene.addPopupAnchor(anchor);

    Press(scene, {25, 25}); // on a pop-up
    Press(scene, {115, 15}); // on a pop-up's child
    // Makes sure the press landed on the child and not on the pop-up behind it, so the check below
    // really covers children.
    ASSERT_EQ(scene.itemAt({115, 15}, QTransform()), inside);
    Press(scene, {25, 325}); // on an anchor
    EXPECT_TRUE(log.empty());

    Press(scene, {325, 325}); // on another item
    // Pop-ups are told in the order in which they were registered. These do not unregister
    // themselves, so the next press reaches all three again.
    EXPECT_EQ(log, (std::vector<QString>{"p0", "p1", "p2"}));
    log.clear();
    Press(scene, {200, 200}); // on the empty picture
    EXPECT_EQ(log.size(), 3u);

    scene.removePopupAnchor(anchor);
    log.clear();
    Press(scene, {25, 325});
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(GraphicsSceneTest, APopupRemovedDuringDismissalGoesAfterThePressAndTheOthersAreStillTold)
{
    bool registeredWhileDispatching = false;
    popups[0]->onDismiss = [&] {
        // Removal during a press is put off until every pop-up has been told. That is why
        // hasPopup() still answers true in here, and why p1 appears in the log although p0 has
        // already asked for its removal.
        scene.removePopup(popups[0]);
        // Another pop-up closes the one after it as a group.
        scene.removePopup(popups[1]);
        registeredWhileDispatching = scene.hasPopup(popups[0]) && scene.hasPopup(popups[1]);
    };
    Press(scene, {200, 200});
    EXPECT_EQ(log, (std::vector<QString>{"p0", "p1", "p2"}));
    EXPECT_TRUE(registeredWhileDispatching);
    EXPECT_FALSE(scene.hasPopup(popups[0]));
    EXPECT_FALSE(scene.hasPopup(popups[1]));
    EXPECT_TRUE(scene.hasPopup(popups[2]));

    log.clear();
    Press(scene, {200, 200});
    EXPECT_EQ(log, (std::vector<QString>{"p2"}));
}

TEST_F(GraphicsSceneTest, APopupDeletedWhileRegisteredIsForgotten)
{
    TestPopup* gone = popups[1];
    // The pop-up is deleted without removePopup(). The scene has to drop it by itself, or the next
    // press would call a dead object.
    delete gone;
    EXPECT_FALSE(scene.hasPopup(gone));
    Press(scene, {200, 200});
    EXPECT_EQ(log, (std::vector<QString>{"p0", "p2"}));

    // Deleted during a dispatch after asking for its removal.
    log.clear();
    popups[0]->onDismiss = [&] {
        scene.removePopup(popups[0]);
        // Deleting at once would destroy the callback while it is still running, so the deletion
        // is deferred.
        popups[0]->deleteLater();
    };
    Press(scene, {200, 200});
    // Deferred deletions wait for an event loop, which the test does not run, so they are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    log.clear();
    Press(scene, {200, 200});
    EXPECT_EQ(log, (std::vector<QString>{"p2"}));
}

// Builds a pop-up button with three entries loaded from image files. The entries are 18, 19 and 20
// wide, so the size of the toggle shows which entry is current.
class GraphicsPopUpButtonTest : public ::testing::Test
{
protected:
    GraphicsPopUpButtonTest()
    {
        scene.setSceneRect(0, 0, 400, 400);
        popUp = new GraphicsPopUpButton(nullptr, TestIcon(24, 24, Qt::blue));
        popUp->setPos(100, 100);
        scene.addItem(popUp);
        for (int i = 0; i < 3; ++i) {
            const std::string path = dir.File("entry" + std::to_string(i) + ".png");
            TestIcon(18 + i, 20, QColor(40 * i, 0, 0)).pixmap(18 + i, 20).save(QString::fromStdString(path));
            entries.push_back(popUp->addButton(QString::fromStdString(path)));
        }
    }

    QPointF Centre(QGraphicsItem* item) const { return item->mapToScene(item->boundingRect().center()); }
    // This clicks the toggle, so calling it while the strip is open closes it.
    void Open() { Click(scene, Centre(popUp->activationButton())); }

    // Declared first and so destroyed last, after the scene and the buttons that were built from
    // its files.
    Corvane::Testing::TempDir dir;
    GraphicsScene scene;
    GraphicsPopUpButton* popUp;
    std::vector<GraphicsButton*> entries;
};

TEST_F(GraphicsPopUpButtonTest, MeasuresThirtyClosedAndGrowsByEachEntryWhenOpen)
{
    // The icon is 24 with a border of 3 on each side, which makes 30.
    EXPECT_EQ(popUp->boundingRect(), QRectF(0, 0, 30, 30));
    EXPECT_EQ(popUp->activationButton()->pos(), QPointF(3, 3));
    Open();
    EXPECT_TRUE(popUp->isOpen());
    // Each entry adds its height of 20 and a gap of 3, so the strip measures 30 + 3 * 23 = 99.
    EXPECT_EQ(popUp->boundingRect(), QRectF(0, 0, 30, 99));
    EXPECT_TRUE(scene.hasPopup(popUp));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(entries[i]->isVisible());
        // Entries are centred by their own width: 18 gives x = 6, 19 gives 5.5 and 20 gives 5.
        // Their tops are at 30, 53 and 76.
        EXPECT_EQ(entries[i]->pos(), QPointF((30 - (18 + i)) / 2.0, 30 + 23 * i)) << i;
    }
}

TEST_F(GraphicsPopUpButtonTest, ClickingAnEntryMakesItCurrentAndCloses)
{
    QSignalSpy entryClicked(entries[2], &GraphicsButton::clicked);
    Open();
    Move(scene, Centre(entries[2]), false); // the pointer inside enables every entry
    Click(scene, Centre(entries[2]));
    EXPECT_EQ(entryClicked.count(), 1);
    EXPECT_EQ(popUp->currentIndex(), 2);
    EXPECT_FALSE(popUp->isOpen());
    EXPECT_TRUE(popUp->activationButton()->isOn());
    EXPECT_EQ(popUp->activationButton()->size(), QSizeF(20, 20)); // the entry's icon
    EXPECT_FALSE(entries[2]->isVisible());
    // The toggle now shows a 20 x 20 icon, centred in the smaller item.
    EXPECT_EQ(popUp->boundingRect(), QRectF(0, 0, 26, 26));
    EXPECT_EQ(popUp->activationButton()->pos(), QPointF(3, 3));
    EXPECT_FALSE(scene.hasPopup(popUp));

    popUp->clearCurrentIndex();
    EXPECT_EQ(popUp->currentIndex(), -1);
    EXPECT_EQ(popUp->activationButton()->size(), QSizeF(24, 24));
    // An index outside the three entries is ignored, so the cleared state stays at -1.
    popUp->setCurrentIndex(7); // no such entry
    EXPECT_EQ(popUp->currentIndex(), -1);
}

TEST_F(GraphicsPopUpButtonTest, AltShowsTheAlternatesAndAnAlternateSelectsItsEntry)
{
    // The alternate is 22 wide, unlike any entry or the toggle's own 24, so a mix-up would show in
    // the size checked at the end.
    auto* alternate = new GraphicsButton(nullptr, TestIcon(22, 20, Qt::green));
    popUp->setAlternateButton(entries[1], alternate);
    EXPECT_EQ(popUp->alternateButton(1), alternate);
    EXPECT_EQ(alternate->parentItem(), popUp);
    EXPECT_FALSE(alternate->isVisible());
    Open();
    EXPECT_TRUE(entries[1]->isVisible());
    EXPECT_FALSE(alternate->isVisible());

    QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    // The event is sent straight to the item, so the test does not depend on keyboard focus.
    scene.sendEvent(popUp, &altDown);
    EXPECT_FALSE(entries[1]->isVisible());
    EXPECT_TRUE(alternate->isVisible());
    EXPECT_TRUE(entries[0]->isVisible());
    EXPECT_TRUE(entries[2]->isVisible());
    // The second entry's place is 30 + 23 = 53.
    EXPECT_EQ(alternate->pos().y(), 53); // in its entry's place

    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    scene.sendEvent(popUp, &altUp);
    EXPECT_TRUE(entries[1]->isVisible());
    EXPECT_FALSE(alternate->isVisible());

    scene.sendEvent(popUp, &altDown);
    Move(scene, Centre(alternate), false);
    Click(scene, Centre(alternate));
    EXPECT_EQ(popUp->currentIndex(), 1);
    EXPECT_EQ(popUp->activationButton()->size(), QSizeF(19, 20)); // the entry's icon, not the alternate's
    EXPECT_FALSE(popUp->isOpen());
}

TEST_F(GraphicsPopUpButtonTest, WithThePointerOutsideOnlyTheCurrentEntryIsEnabled)
{
    popUp->setCurrentIndex(1);
    Open();
    // The toggle belongs to the pop-up button, so hovering over it counts as being inside and
    // enables the entries that are not current as well.
    Move(scene, Centre(popUp->activationButton()), false);
    for (GraphicsButton* entry : entries)
        EXPECT_TRUE(entry->isEnabled());
    Move(scene, {350, 350}, false);
    EXPECT_FALSE(entries[0]->isEnabled());
    EXPECT_TRUE(entries[1]->isEnabled());
    EXPECT_FALSE(entries[2]->isEnabled());
    EXPECT_FLOAT_EQ(entries[0]->highlightForState(entries[0]->state()), 0.2f);
}

TEST_F(GraphicsPopUpButtonTest, APressElsewhereClosesTheStripAndSetsTheToggleOn)
{
    Open();
    ASSERT_FALSE(popUp->activationButton()->isOn());
    // The press closes the strip through the scene's dismissal, not through the toggle, so the
    // toggle's state has to be brought back separately.
    Press(scene, {350, 350});
    EXPECT_FALSE(popUp->isOpen());
    EXPECT_TRUE(popUp->activationButton()->isOn());
    for (GraphicsButton* entry : entries)
        EXPECT_FALSE(entry->isVisible());
    EXPECT_EQ(popUp->boundingRect(), QRectF(0, 0, 30, 30));
    EXPECT_FALSE(scene.hasPopup(popUp));
    Release(scene, {350, 350});

    // Clicking the toggle again closes it the same way.
    Open();
    // This press falls on the registered pop-up's own child, so the scene does not dismiss the
    // strip first. If it did, the click would open the strip again.
    Open();
    EXPECT_FALSE(popUp->isOpen());
    EXPECT_FALSE(scene.hasPopup(popUp));
}

}

#include "GraphicsSceneTest.moc"
