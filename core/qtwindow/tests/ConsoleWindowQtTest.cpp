#include "core/ConsoleWindows.h"
#include "core/MgrConsole.h"
#include "core/qtwindow/ConsoleWindowQt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Qt's platform plugin keeps its screen objects until the process ends; allocations made directly
// by our code still show up, since their stacks start in it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so\nleak:libQt5Gui.so\nleak:libqoffscreen.so\n";
}

using Corvane::Console_Windows;
using Corvane::IConsole;
using Corvane::MgrConsole;

namespace {

class QtConsoleWindow : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "CorvaneConsoleWindowQtTests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
    }

    void SetUp() override
    {
        Console_Windows::ForgetRememberedPlacement();
        Corvane::RegisterQtConsoleWindow();
    }

    void TearDown() override
    {
        console.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Corvane::UnregisterQtConsoleWindow();
    }

    // The console's top-level window, or null.
    static QWidget* Window()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->findChild<QTextEdit*>(QString(), Qt::FindDirectChildrenOnly) && widget->isVisible())
                return widget;
        return nullptr;
    }

    static QTextEdit* Text()
    {
        return Window() ? Window()->findChild<QTextEdit*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    }

    static QAction* Command(int id)
    {
        for (QAction* action : Window()->findChildren<QAction*>())
            if (action->data().toInt() == id)
                return action;
        return nullptr;
    }

    // Runs the event loop until `done` or a bounded wait ends.
    static bool ProcessUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    static QApplication* app;
    MgrConsole manager;
    std::unique_ptr<Console_Windows> console = std::make_unique<Console_Windows>(&manager);
};

QApplication* QtConsoleWindow::app = nullptr;

TEST_F(QtConsoleWindow, OpensOnlyWithTheToolkitRegistered)
{
    Corvane::UnregisterQtConsoleWindow();
    EXPECT_FALSE(console->Open(nullptr, 0));
    Corvane::RegisterQtConsoleWindow();
    ASSERT_TRUE(console->Open(nullptr, 0));
    QWidget* window = Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Tundral SDK Console");
    EXPECT_EQ(window->size(), QSize(640, 300));
    EXPECT_TRUE(Text()->isReadOnly());
    EXPECT_EQ(Text()->palette().color(QPalette::Base), QColor(200, 200, 200));
}

TEST_F(QtConsoleWindow, WorkerThreadCannotOpenTheWindow)
{
    // As when an Error logged on a worker thread asks the manager to open the window.
    ASSERT_TRUE(manager.SetActiveConsole(console.get()));
    manager.SetOpenWindowOnMessage(false, true, nullptr, 0);
    bool opened = true;
    std::thread worker([&] {
        opened = console->Open(nullptr, 0);
        manager.Error("worker error\n");
    });
    worker.join();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(console->IsOpen());
    EXPECT_EQ(Window(), nullptr);
    ASSERT_TRUE(console->Open(nullptr, 0));
}

TEST_F(QtConsoleWindow, PlacedBesideItsParent)
{
    QWidget parent;
    parent.setGeometry(100, 100, 400, 300);
    parent.show();  // its frame is known once it is on screen
    ASSERT_TRUE(console->Open(&parent, 2));
    const QRect frame = parent.frameGeometry();
    EXPECT_EQ(Window()->geometry().topLeft(), QPoint(frame.x() + frame.width(), frame.y()));
    EXPECT_EQ(Window()->parentWidget(), &parent);
    EXPECT_TRUE(console->SetPlacement(3));
    EXPECT_EQ(Window()->geometry().topLeft(), QPoint(frame.x(), frame.y() + frame.height()));
    ASSERT_TRUE(console->Close());
}

TEST_F(QtConsoleWindow, ShowsLinesInTheColourOfTheirLevel)
{
    ASSERT_TRUE(console->Open(nullptr, 0));
    console->Write(IConsole::Line, IConsole::Error, "broken\n");
    console->Write(IConsole::Line, IConsole::Info, "fine\n");
    console->Write(IConsole::Line, IConsole::Debug, "hidden at Info\n");
    EXPECT_EQ(Text()->toPlainText(), "broken\nfine\n");

    const QTextBlock first = Text()->document()->firstBlock();
    const QTextCharFormat error = first.begin().fragment().charFormat();
    EXPECT_EQ(error.foreground().color(), QColor(200, 0, 0));
    EXPECT_EQ(error.fontWeight(), QFont::Bold);
    const QTextCharFormat info = first.next().begin().fragment().charFormat();
    EXPECT_EQ(info.foreground().color(), QColor(0, 0, 0));
}

TEST_F(QtConsoleWindow, WorkerThreadMessagesArriveThroughTheEventLoop)
{
    ASSERT_TRUE(console->Open(nullptr, 0));
    std::thread worker([&] {
        console->Write(IConsole::Line, IConsole::Warning, "from worker 1\n");
        console->Write(IConsole::Line, IConsole::Warning, "from worker 2\n");
    });
    worker.join();
    EXPECT_EQ(Text()->toPlainText(), "");
    EXPECT_TRUE(ProcessUntil([&] { return Text()->toPlainText() == "from worker 1\nfrom worker 2\n"; }))
        << Text()->toPlainText().toStdString();
    const QTextCharFormat look = Text()->document()->firstBlock().begin().fragment().charFormat();
    EXPECT_EQ(look.foreground().color(), QColor(200, 0, 255));
}

TEST_F(QtConsoleWindow, VerbosityMenuSetsTheManagerAndTracksIt)
{
    ASSERT_TRUE(console->Open(nullptr, 0));
    QAction* debug = Command(9010);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->text(), "&Debug");
    debug->trigger();
    EXPECT_EQ(manager.GetVerbosity(), 5);

    manager.SetVerbosity(1);
    auto* verbosity = qobject_cast<QMenu*>(Command(9005)->parent());
    ASSERT_NE(verbosity, nullptr);
    emit verbosity->aboutToShow();
    EXPECT_TRUE(Command(9006)->isChecked());
    EXPECT_FALSE(Command(9010)->isChecked());
}

TEST_F(QtConsoleWindow, MenusHoldTheirCommands)
{
    ASSERT_TRUE(console->Open(nullptr, 0));
    const std::pair<int, const char*> expected[] = {
        {9003, "Save As..."}, {9001, "&Close Console"}, {9014, "C&lear"}, {9013, "&Copy"}, {9015, "Select &All"},
        {9005, "&Silent"}, {9006, "&Error"}, {9007, "&Warning"}, {9008, "&Info"}, {9009, "&Verbose"},
    };
    for (const auto& [id, text] : expected) {
        QAction* action = Command(id);
        ASSERT_NE(action, nullptr) << id;
        EXPECT_EQ(action->text(), text);
    }
    QStringList titles;
    for (QAction* menu : Window()->findChild<QMenuBar*>()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit"}));

    console->Write(IConsole::Line, IConsole::Info, "some text\n");
    Command(9015)->trigger();
    EXPECT_EQ(Text()->textCursor().selectedText(), "some text\u2029");
    Command(9014)->trigger();
    EXPECT_EQ(Text()->toPlainText(), "");
    EXPECT_TRUE(Text()->isReadOnly());
}

TEST_F(QtConsoleWindow, CloseCommandAndUserCloseBothRememberThePlace)
{
    ASSERT_TRUE(console->Open(nullptr, 0));
    Window()->setGeometry(20, 30, 700, 350);
    Command(9001)->trigger();
    EXPECT_FALSE(console->IsOpen());
    EXPECT_TRUE(ProcessUntil([] { return Window() == nullptr; }));

    ASSERT_TRUE(console->Open(nullptr, 0));
    EXPECT_EQ(Window()->geometry(), QRect(20, 30, 700, 350));
    Window()->setGeometry(40, 50, 640, 300);
    Window()->close();
    EXPECT_FALSE(console->IsOpen());
    console->Write(IConsole::Line, IConsole::Info, "dropped while closed\n");

    ASSERT_TRUE(console->Open(nullptr, 0));
    EXPECT_EQ(Window()->geometry(), QRect(40, 50, 640, 300));
    EXPECT_EQ(Text()->toPlainText(), "");
}

TEST_F(QtConsoleWindow, ViewFollowsNewLinesOnlyWhileTheCaretIsAtTheEnd)
{
    ASSERT_TRUE(console->Open(nullptr, 0));
    for (int i = 0; i < 200; ++i)
        console->Write(IConsole::Line, IConsole::Info, ("line " + std::to_string(i) + "\n").c_str());
    QScrollBar* scroll = Text()->verticalScrollBar();
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_GT(scroll->value(), 0);
    EXPECT_TRUE(Text()->viewport()->rect().contains(Text()->cursorRect())) << "the last line is in view";

    // The user selects the first word and scrolls to the top.
    QTextCursor selection(Text()->document());
    selection.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    Text()->setTextCursor(selection);
    scroll->setValue(0);
    console->Write(IConsole::Line, IConsole::Info, "one more\n");
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(Text()->textCursor().selectedText(), "line ");
    EXPECT_TRUE(Text()->toPlainText().endsWith("one more\n"));
}

TEST_F(QtConsoleWindow, DeletingTheParentClosesTheConsoleWindow)
{
    auto parent = std::make_unique<QWidget>();
    parent->setGeometry(0, 0, 800, 600);
    ASSERT_TRUE(console->Open(parent.get(), 0));
    parent.reset();
    EXPECT_FALSE(console->IsOpen());
    console->Write(IConsole::Line, IConsole::Info, "no window\n");
    std::thread worker([&] { console->Write(IConsole::Line, IConsole::Info, "queued\n"); });
    worker.join();
    ASSERT_TRUE(console->Open(nullptr, 0));
}

} // namespace
