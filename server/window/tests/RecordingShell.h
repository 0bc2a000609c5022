#pragma once

// Stands in for the desktop: records what would be shown or opened, and catches every URL that
// reaches QDesktopServices, so no test ever starts a browser or file manager.

#include "server/window/ShellHelpers.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <vector>

namespace WindowTesting {

class RecordingShell : public IDesktopShell
{
public:
    RecordingShell() { SetDesktopShell(this); }
    ~RecordingShell() override { SetDesktopShell(nullptr); }

    bool ShowItem(const QUrl& file) override
    {
        shownItems.push_back(file);
        return fileManagerAnswers;
    }
    bool OpenUrl(const QUrl& url) override
    {
        openedUrls.push_back(url);
        return true;
    }

    bool fileManagerAnswers = true;
    std::vector<QUrl> shownItems;
    std::vector<QUrl> openedUrls;
};

// Catches the URLs opened through QDesktopServices for the schemes given, for its lifetime.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    explicit UrlCatcher(QStringList schemes = {"file", "http", "https"}) : _schemes(std::move(schemes))
    {
        for (const QString& scheme : _schemes)
            QDesktopServices::setUrlHandler(scheme, this, "Catch");
    }
    ~UrlCatcher() override
    {
        for (const QString& scheme : _schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    std::vector<QUrl> urls;

public slots:
    void Catch(const QUrl& url) { urls.push_back(url); }

private:
    QStringList _schemes;
};

}
