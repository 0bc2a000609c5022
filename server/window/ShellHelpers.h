#pragma once

// The small pieces that tie the server window to the desktop: the user's folders, showing a
// saved picture in the file manager, and placing frameless windows. Everything that talks to the
// desktop goes through IDesktopShell, so tests can replace it and record what would be shown.

#include <QDBusConnection>
#include <QRect>
#include <QString>
#include <QUrl>

#include <string>

class QWidget;

// How the window reaches the desktop's file manager and URL handlers.
class IDesktopShell
{
public:
    virtual ~IDesktopShell() = default;
    // Asks the file manager to show the file selected in its folder; false when no file manager
    // answers on the session bus.
    virtual bool ShowItem(const QUrl& file) = 0;
    // Opens a folder, document or page with the user's default handler.
    virtual bool OpenUrl(const QUrl& url) = 0;
};

// The desktop's own: org.freedesktop.FileManager1 over the session bus, and QDesktopServices.
// No command line is ever built from a path.
class DesktopShell : public IDesktopShell
{
public:
    explicit DesktopShell(QDBusConnection bus = QDBusConnection::sessionBus()) : _bus(std::move(bus)) {}
    bool ShowItem(const QUrl& file) override;
    bool OpenUrl(const QUrl& url) override;

private:
    QDBusConnection _bus;
};

// The shell used by ShowInExplorer and the dialogs; never null. A test installs its own and puts
// back the desktop's with nullptr.
IDesktopShell& GetDesktopShell();
void SetDesktopShell(IDesktopShell* shell);

// The address as a web page the desktop's browser may open: a valid http or https URL with a
// host. Anything else (a file, another scheme, no host, a malformed address) gives an empty URL.
QUrl WebPageUrl(const QString& address);

// The per-user data folder base (the XDG data folder), empty when the desktop has none.
std::string GetLocalAppDataFolder();
// The user's picture folder, empty when it is unknown.
std::string GetPicturesFolder();
// True when a directory of that name exists or could be made; the parent must exist already.
bool CreateDirectoryIfMissing(const std::string& path);
// "Velmora/Glintview for Hexloft" under the data folder, made on demand; empty when either step
// fails (for instance when "Velmora" is a file).
std::string GetUserDataFolder();
std::string WideToUtf8(const std::wstring& text);

// Shows the file selected in the file manager, or opens its folder when the file is gone; false
// only when that folder does not exist either.
bool ShowInExplorer(const std::string& path);

// Fills the work area of the screen nearest to rect (or to the window when rect is empty) and
// shows the window normally.
void MaximiseToWorkArea(QWidget* window, QRect rect);
void SetWindowTopmost(QWidget* window, bool on);
