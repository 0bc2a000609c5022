#pragma once

// What the render server may do on the network: check for updates, show announcements and
// collect support statistics; "Check Now" tells whether a newer release is known and then turns
// into "Download Now". The dialog makes no request itself: it reads what the statistics worker
// stored after its last configuration download.

#include "server/window/HLModalDialogBase.h"

#include <functional>
#include <string>

class IPrismhostSettings;
class QUrl;
class QCheckBox;
class QLabel;

class HLNotificationsDialog : public HLModalDialogBase
{
    Q_OBJECT

public:
    // The address of the download page, empty while no site address is configured.
    using DownloadPageSource = std::function<std::string()>;

    HLNotificationsDialog(IPrismhostSettings* settings, bool autoUpdate, bool announcements,
                          bool collectStats, QWidget* parent = nullptr,
                          DownloadPageSource downloadPage = {});

    bool IsAutoUpdateChecked() const;
    bool IsAnnouncementsChecked() const;
    bool IsCollectStatsChecked() const;

    QCheckBox* GetAutoUpdateBox() const { return _autoUpdateBox; }
    QCheckBox* GetAnnouncementsBox() const { return _announcementsBox; }
    QCheckBox* GetCollectStatsBox() const { return _collectStatsBox; }
    QLabel* GetStatusLabel() const { return _statusLabel; }
    QPushButton* GetCheckNowButton() const { return _checkNowButton; }

public slots:
    void checkNowClicked();

private:
    // The download page's address; empty while no site is configured.
    QUrl DownloadPage() const;

    QCheckBox* _autoUpdateBox;
    QCheckBox* _announcementsBox;
    QCheckBox* _collectStatsBox;
    QLabel* _statusLabel;
    QPushButton* _checkNowButton;
    IPrismhostSettings* _settings;
    DownloadPageSource _downloadPage;
    bool _downloadMode = false;
};
