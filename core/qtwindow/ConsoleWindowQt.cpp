/*
 * Supplies the Qt window behind the console: a factory builds a widget and wraps it in the view
 * that the console works with. Text, geometry and dialogs go from the console through the view to
 * the widget, while menu commands, closing and queue draining go from the widget back to the
 * console. Either side can disappear first, so the widget clears its console pointer before
 * reporting its end and the view watches the widget through a guarded pointer. Widgets are created
 * on the GUI thread, and other threads reach them through a posted event.
 */
#include "core/qtwindow/ConsoleWindowQt.h"

#include "core/ConsoleWindows.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

namespace Corvane {

namespace {

// The window's own event for draining the console's queue.
constexpr QEvent::Type kDrainEvent = static_cast<QEvent::Type>(1025);

ConsoleWindowRect ToRect(const QRect& rect)
{
    // Right and bottom are exclusive: x 10 and width 100 give 110. QRect::right() would return
    // 109, and SetRect, which subtracts left from right, would then lose a pixel.
    return {rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()};
}

// The top-level window with its menus and text area. It works without a console once detached,
// when commands and drain events simply have no effect.
class ConsoleWindowWidget : public QWidget
{
public:
    ConsoleWindowWidget(Console_Windows* console, QWidget* parent)
        : QWidget(parent, Qt::Window), _console(console)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* menus = new QMenuBar(this);
        layout->setMenuBar(menus);

        _text = new QTextEdit(this);
        _text->setReadOnly(true);
        _text->setLineWrapMode(QTextEdit::NoWrap);
        _text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        _text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QFont font;
        font.setStyleHint(QFont::TypeWriter);
        font.setFamily(QStringLiteral("monospace"));
        font.setFixedPitch(true);
        font.setPixelSize(14);
        font.setWeight(QFont::Normal);
        _text->setFont(font);
        QPalette palette = _text->palette();
        palette.setColor(QPalette::Base, QColor(200, 200, 200));
        _text->setPalette(palette);
        layout->addWidget(_text);

        QMenu* file = menus->addMenu(QStringLiteral("&File"));
        AddCommand(file, QStringLiteral("Save As..."), Console_Windows::kCommandSaveAs);
        file->addSeparator();
        _verbosity = file->addMenu(QStringLiteral("&Verbosity"));
        auto* levels = new QActionGroup(this);
        const char* names[] = {"&Silent", "&Error", "&Warning", "&Info", "&Verbose", "&Debug"};
        // The command numbers are consecutive from Silent, so the order of the names must match
        // them: "&Info" at index 3 sends Silent + 3.
        for (int level = 0; level < 6; ++level) {
            QAction* action = AddCommand(_verbosity, QString::fromLatin1(names[level]),
                                         Console_Windows::kCommandVerbositySilent + level);
            action->setCheckable(true);
            // The group is exclusive by default, so checking one level unchecks the previous one.
            levels->addAction(action);
        }
        file->addSeparator();
        AddCommand(file, QStringLiteral("&Close Console"), Console_Windows::kCommandClose);
        QMenu* edit = menus->addMenu(QStringLiteral("&Edit"));
        AddCommand(edit, QStringLiteral("C&lear"), Console_Windows::kCommandClear);
        edit->addSeparator();
        AddCommand(edit, QStringLiteral("&Copy"), Console_Windows::kCommandCopy);
        edit->addSeparator();
        AddCommand(edit, QStringLiteral("Select &All"), Console_Windows::kCommandSelectAll);

        // The check mark is refreshed whenever a menu opens, so it follows the console's level
        // even if that was changed elsewhere.
        QObject::connect(file, &QMenu::aboutToShow, this, [this] { CheckVerbosity(); });
        QObject::connect(_verbosity, &QMenu::aboutToShow, this, [this] { CheckVerbosity(); });
    }

    ~ConsoleWindowWidget() override
    {
        // Must be set before Detach: if the console deletes its view in response, the view's
        // destructor sees the flag and leaves this half-destroyed widget alone.
        _dying = true;
        Detach();
    }

    QTextEdit* Text() const { return _text; }
    bool IsDying() const { return _dying; }

    // The console lets go of its view, which then takes this widget away.
    void Detach()
    {
        if (Console_Windows* console = _console) {
            // Cleared before the call so that a nested or later Detach does nothing; the
            // destructor running after closeEvent therefore does not report a second time.
            _console = nullptr;
            console->WindowDestroyed();
        }
    }

    // Used when the view goes first: the widget drops the console without calling WindowDestroyed,
    // so the later deletion cannot call back into it.
    void Forget() { _console = nullptr; }

    void CheckVerbosity()
    {
        if (!_console)
            return;
        const int command = _console->GetVerbosityCommand();
        for (QAction* action : _verbosity->actions())
            action->setChecked(action->data().toInt() == command);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // If the view is destroyed during this call, it deletes the widget through deleteLater, so
        // the widget still exists while this handler finishes.
        Detach();
        event->accept();
    }

    bool event(QEvent* event) override
    {
        // The event counts as handled even without a console, because one posted earlier may
        // arrive after the window has been detached.
        if (event->type() == kDrainEvent) {
            if (_console)
                _console->DrainQueue();
            return true;
        }
        return QWidget::event(event);
    }

private:
    QAction* AddCommand(QMenu* menu, const QString& text, int command)
    {
        QAction* action = menu->addAction(text);
        // The number is stored on the action for CheckVerbosity to compare, and captured below for
        // sending. Passing this as the context ends the connection together with the widget.
        action->setData(command);
        QObject::connect(action, &QAction::triggered, this, [this, command] {
            if (_console)
                _console->HandleCommand(command);
        });
        return action;
    }

    // Not owned; null once the window has been closed or the view has gone.
    Console_Windows* _console;
    QTextEdit* _text = nullptr;
    QMenu* _verbosity = nullptr;
    bool _dying = false;
};

// The console's handle on the widget. Its methods tolerate a widget that Qt has already destroyed,
// for example together with its parent, and then do nothing or return an empty result or false.
class QtConsoleWindowView : public IConsoleWindowView
{
public:
    explicit QtConsoleWindowView(ConsoleWindowWidget* widget) : _widget(widget) {}

    ~QtConsoleWindowView() override
    {
        // There is nothing to do when the widget is gone or is itself being destroyed, which is
        // the case when its destructor led here.
        if (!_widget || _widget->IsDying())
            return;
        _widget->Forget();
        // Deferred deletion needs the application's event loop. Hiding makes the window vanish at
        // once, and deleteLater allows this destructor to run inside one of the widget's own
        // handlers.
        if (QCoreApplication::instance()) {
            _widget->hide();
            _widget->deleteLater();
        }
    }

    ConsoleWindowRect GetRect() override { return _widget ? ToRect(_widget->geometry()) : ConsoleWindowRect{}; }

    void Move(int x, int y) override
    {
        if (_widget)
            _widget->setGeometry(x, y, _widget->width(), _widget->height());
    }

    void SetRect(const ConsoleWindowRect& rect) override
    {
        if (_widget)
            _widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    }

    void SetCaption(const std::string& caption) override
    {
        if (_widget)
            _widget->setWindowTitle(QString::fromStdString(caption));
    }

    void Show() override
    {
        if (_widget)
            _widget->show();
    }

    bool AppendText(const std::string& text, const ConsoleTextFormat& format) override
    {
        if (!_widget)
            return false;
        QTextEdit* edit = _widget->Text();
        const QTextCursor previous = edit->textCursor();
        const int vertical = edit->verticalScrollBar()->value();
        const int horizontal = edit->horizontalScrollBar()->value();
        // A separate cursor does the inserting, so the text goes to the end wherever the user's
        // caret or selection is.
        QTextCursor end(edit->document());
        end.movePosition(QTextCursor::End);
        // Has to be evaluated before the insertion moves the end. The view follows new text if the
        // caret was at the end; a reader who has clicked further up is not pulled away.
        const bool followEnd = previous.selectionStart() == end.position();

        QTextCharFormat look;
        look.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
        look.setForeground(QColor(format.red, format.green, format.blue));
        end.insertText(QString::fromStdString(text), look);

        if (followEnd) {
            edit->setTextCursor(end);
            edit->ensureCursorVisible();
        } else {
            // Setting the cursor may scroll the view, so the saved scroll positions are put back
            // after it, not before.
            edit->setTextCursor(previous);
            edit->verticalScrollBar()->setValue(vertical);
            edit->horizontalScrollBar()->setValue(horizontal);
        }
        return true;
    }

    std::string GetPlainText() override
    {
        return _widget ? _widget->Text()->toPlainText().toStdString() : std::string();
    }

    void ClearText() override
    {
        if (_widget)
            _widget->Text()->clear();
    }

    void CopySelection() override
    {
        if (_widget)
            _widget->Text()->copy();
    }

    void SelectAll() override
    {
        if (!_widget)
            return;
        _widget->Text()->setFocus();
        _widget->Text()->selectAll();
    }

    // Blocks in a modal dialog and writes path on acceptance only; after a cancel it returns false
    // and path keeps its value.
    bool AskSavePath(std::string& path) override
    {
        if (!_widget)
            return false;
        QFileDialog dialog(_widget, QStringLiteral("Save Console Data As...."));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters({QStringLiteral("Text File (.txt) (*.txt)"), QStringLiteral("All Files (*.*) (*.*)")});
        // Added when the user types a name without a suffix, so "log" becomes "log.txt".
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        path = dialog.selectedFiles().first().toStdString();
        return true;
    }

    // Works from threads other than the GUI thread, since postEvent just queues: the widget drains
    // the console later in event(), on its own thread. Qt takes ownership of the event and deletes
    // it.
    void PostDrain() override
    {
        // The console calls this under its queue lock, which the window's thread also takes before
        // the widget can go away, so the widget is alive here.
        if (ConsoleWindowWidget* widget = _widget.data())
            QCoreApplication::postEvent(widget, new QEvent(kDrainEvent));
    }

private:
    // Becomes null by itself when the widget is destroyed, so the view never has to be told.
    QPointer<ConsoleWindowWidget> _widget;
};

class QtConsoleWindowFactory : public IConsoleWindowFactory
{
public:
    // Gives the area to place the console in: the parent's frame, or the primary screen without a
    // parent. It returns false and leaves rect untouched off the GUI thread, without an
    // application or without a screen.
    bool GetParentRect(WindowHandle parent, ConsoleWindowRect& rect) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread())
            return false;
        if (parent) {
            // The handle is cast without a check, so it must have been made from a QWidget
            // pointer; CreateView relies on the same.
            rect = ToRect(static_cast<QWidget*>(parent)->frameGeometry());
            return true;
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return false;
        rect = ToRect(screen->geometry());
        return true;
    }

    IConsoleWindowView* CreateView(Console_Windows* console, WindowHandle parent, const ConsoleWindowRect& rect,
                                   const std::string& caption) override
    {
        // Widgets live on the GUI thread only; a message logged on a worker thread that asks for
        // the window to open (open-on-error) must not build one there.
        QCoreApplication* app = QCoreApplication::instance();
        // The cast also fails for a null pointer and for an application object without widget
        // support, where creating a QWidget would abort the program.
        if (!qobject_cast<QApplication*>(app) || QThread::currentThread() != app->thread())
            return nullptr;
        auto* widget = new ConsoleWindowWidget(console, static_cast<QWidget*>(parent));
        widget->setWindowTitle(QString::fromStdString(caption));
        widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        // The window is still hidden at this point and appears when Show is called. Nothing here
        // keeps the returned view, so deleting it is up to the receiver.
        return new QtConsoleWindowView(widget);
    }
};

// Just the address is registered, so the object needs static lifetime.
QtConsoleWindowFactory g_factory;

} // namespace

void RegisterQtConsoleWindow()
{
    SetConsoleWindowFactory(&g_factory);
}

void UnregisterQtConsoleWindow()
{
    // Leaves the registration alone if another factory has replaced this one in the meantime.
    if (GetConsoleWindowFactory() == &g_factory)
        SetConsoleWindowFactory(nullptr);
}

} // namespace Corvane
