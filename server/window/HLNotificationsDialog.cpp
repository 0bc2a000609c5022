/*
 * Shows three network options as check boxes and a button that acts in two stages. The first stage
 * reads the version already held in the settings and reports whether a newer one is known; if so,
 * the button changes its text and style, and later clicks open the download page. The dialog does
 * not save the check boxes: its creator supplies the starting values and reads the choices back
 * through the getters.
 */
#include "server/window/HLNotificationsDialog.h"

#include "server/engine/IPrismhostSettings.h"
#include "server/window/ShellHelpers.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QUrl>
#include <QVariant>

// The settings pointer is not owned and may be null, but a non-null one must stay valid as long as
// the button can be clicked. The page source is kept as a function and called when needed, not
// here.
HLNotificationsDialog::HLNotificationsDialog(IPrismhostSettings* settings, bool autoUpdate,
                                             bool announcements, bool collectStats, QWidget* parent,
                                             DownloadPageSource downloadPage)
    : HLModalDialogBase(parent), _settings(settings), _downloadPage(std::move(downloadPage))
{
    setWindowTitle(tr("Notifications"));

    _autoUpdateBox = new QCheckBox(tr("Automatically Check For Updates"));
    _announcementsBox = new QCheckBox(tr("Announcements"));
    _collectStatsBox = new QCheckBox(tr("Collect Support Statistics"));
    _autoUpdateBox->setChecked(autoUpdate);
    _announcementsBox->setChecked(announcements);
    _collectStatsBox->setChecked(collectStats);

    _statusLabel = new QLabel;
    _statusLabel->setAlignment(Qt::AlignCenter);
    ScaleFont(_statusLabel, 0.8);

    _checkNowButton = new QPushButton(tr("Check Now"));
    _checkNowButton->setProperty("class", "thin");
    // Push buttons in a QDialog become default candidates by themselves; with both flags off,
    // Return in a check box does not start a check.
    _checkNowButton->setDefault(false);
    _checkNowButton->setAutoDefault(false);
    connect(_checkNowButton, &QPushButton::clicked, this, &HLNotificationsDialog::checkNowClicked);

    auto* layout = new QVBoxLayout(GetContentWidget());
    layout->setContentsMargins(30, 0, 30, 15);
    layout->setSpacing(0);
    // The list order is the order on screen. The last row alone has stretch, so spare height goes
    // there rather than between the first boxes.
    for (QCheckBox* box : {_announcementsBox, _collectStatsBox, _autoUpdateBox})
    {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(box, 0, Qt::AlignLeft);
        layout->addLayout(row, box == _autoUpdateBox ? 1 : 0);
    }
    layout->addSpacing(15);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(_checkNowButton);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    layout->addWidget(_statusLabel);

    setMinimumWidth(422);
}

bool HLNotificationsDialog::IsAutoUpdateChecked() const
{
    return _autoUpdateBox->isChecked();
}

bool HLNotificationsDialog::IsAnnouncementsChecked() const
{
    return _announcementsBox->isChecked();
}

bool HLNotificationsDialog::IsCollectStatsChecked() const
{
    return _collectStatsBox->isChecked();
}

QUrl HLNotificationsDialog::DownloadPage() const
{
    // Only a web page of a configured site is opened, and only by the desktop's browser.
    return WebPageUrl(_downloadPage ? QString::fromStdString(_downloadPage()) : QString());
}

// Once _downloadMode is set nothing here clears it, so the button remains a download button for
// the life of the dialog.
void HLNotificationsDialog::checkNowClicked()
{
    if (_downloadMode)
    {
        const QUrl url = DownloadPage();
        if (!url.isEmpty())
            GetDesktopShell().OpenUrl(url);
        return;
    }
    _statusLabel->clear();
    if (_settings && !_settings->GetNewVersionAvailable().isEmpty())
    {
        _statusLabel->setText(tr("A new version is available"));
        _checkNowButton->setText(tr("Download Now"));
        _checkNowButton->setProperty("class", "download");
        // The "class" property changed after the button was styled, and Qt does not re-evaluate
        // selectors for that; setting the sheet again makes the "download" rules take effect.
        _checkNowButton->setStyleSheet(GetDialogStyleSheet());
        _downloadMode = true;
        // Without a site there is no page to open: the button says so rather than doing nothing.
        _checkNowButton->setEnabled(!DownloadPage().isEmpty());
    }
    else
    {
        _statusLabel->setText(tr("You have the latest version"));
    }
    // Both outcomes record the time of the check, while a click in download mode has returned
    // earlier and leaves it alone.
    if (_settings)
        _settings->SetLastVersionCheckNow();
}
