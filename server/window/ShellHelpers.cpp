/*
 * Connects the window to the desktop: per-user folders, the file manager and URL handler, and
 * window placement. ShowInExplorer reaches the desktop through GetDesktopShell, which gives the
 * installed shell or else the built-in one. GetUserDataFolder builds its path one level at a time
 * with CreateDirectoryIfMissing and gives up at the first failure.
 */
#include "server/window/ShellHelpers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>

namespace {

// Not owned: an installed shell must stay alive until another, or nullptr, is set.
IDesktopShell* gShell = nullptr;

}

bool DesktopShell::ShowItem(const QUrl& file)
{
    if (!_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Blocks for up to 5000 ms; an error or a timeout comes back as a message of another type and
    // so gives false.
    const QDBusMessage reply = _bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool DesktopShell::OpenUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

IDesktopShell& GetDesktopShell()
{
    // Built on the first call, even with another shell installed, so no bus connection is opened
    // during static initialisation.
    static DesktopShell desktop;
    return gShell ? *gShell : desktop;
}

void SetDesktopShell(IDesktopShell* shell)
{
    gShell = shell;
}

QUrl WebPageUrl(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    // QUrl gives the scheme in lower case, so "HTTPS" passes too.
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "https" && url.scheme() != "http"))
        return QUrl();
    return url;
}

std::string GetLocalAppDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
}

std::string GetPicturesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
}

bool CreateDirectoryIfMissing(const std::string& path)
{
    if (path.empty())
        return false;
    const QString name = QString::fromStdString(path);
    if (QFileInfo(name).isDir())
        return true;
    // Only the last level is made, as with the parent-must-exist rule of the folder helpers.
    const QFileInfo info(name);
    // For "/a/b/c" this makes "c" in "/a/b" and fails when "/a/b" is missing; a plain file already
    // named "c" makes it fail as well.
    return QDir(info.absolutePath()).mkdir(info.fileName());
}

std::string GetUserDataFolder()
{
    std::string path = GetLocalAppDataFolder();
    // Without this check an empty base would put the folder at the file system's root.
    if (path.empty())
        return {};
    path += "/Velmora";
    if (!CreateDirectoryIfMissing(path))
        return {};
    path += "/Glintview for Hexloft";
    if (!CreateDirectoryIfMissing(path))
        return {};
    return path;
}

std::string WideToUtf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

bool ShowInExplorer(const std::string& path)
{
    const QString name = QString::fromStdString(path);
    const QFileInfo info(name);
    IDesktopShell& shell = GetDesktopShell();
    if (info.exists())
    {
        const QUrl file = QUrl::fromLocalFile(info.absoluteFilePath());
        // When no file manager answers, the folder is opened instead. That result is not checked:
        // true means the file was there, not that anything was shown.
        if (!shell.ShowItem(file))
            shell.OpenUrl(QUrl::fromLocalFile(info.absolutePath()));
        return true;
    }
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir())
        return false;
    shell.OpenUrl(QUrl::fromLocalFile(folder));
    return true;
}

void MaximiseToWorkArea(QWidget* window, QRect rect)
{
    if (!window)
        return;
    const QRect area = rect.isEmpty() ? window->frameGeometry() : rect;
    // The screen containing the rectangle's centre, else the one nearest to it, else the primary.
    QScreen* screen = nullptr;
    qint64 best = -1;
    const QPoint centre = area.center();
    for (QScreen* candidate : QGuiApplication::screens())
    {
        const QRect g = candidate->geometry();
        // Each axis counts 0 inside the screen, else the gap to the nearer edge: for a screen from
        // x = 0 to 1919 and a centre at x = 2000, dx is 81. With dy 0 the squared distance is
        // 6561.
        const qint64 dx = centre.x() < g.left() ? g.left() - centre.x() : std::max(0, centre.x() - g.right());
        const qint64 dy = centre.y() < g.top() ? g.top() - centre.y() : std::max(0, centre.y() - g.bottom());
        const qint64 distance = dx * dx + dy * dy;
        // The strict comparison keeps the first of equally near screens.
        if (best < 0 || distance < best)
        {
            best = distance;
            screen = candidate;
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // availableGeometry() leaves out panels and docks, where the window system reports them.
    window->setGeometry(screen->availableGeometry());
    window->showNormal();
}

void SetWindowTopmost(QWidget* window, bool on)
{
    if (!window)
        return;
    // Read before the flag changes, as isVisible() would be false afterwards.
    const bool wasVisible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing a window flag hides a shown window; bring it back as it was.
    if (wasVisible)
        window->show();
}
