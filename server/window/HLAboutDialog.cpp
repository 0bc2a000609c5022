/*
 * Builds a fixed column of logo, texts and two buttons, and turns each button click into a
 * document opened through the desktop shell. The click slots supply only a relative path;
 * OpenDocument resolves it against the folder given at construction.
 */
#include "server/window/HLAboutDialog.h"

#include "server/window/ShellHelpers.h"

#include <QBoxLayout>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QUrl>
#include <QVariant>

HLAboutDialog::HLAboutDialog(const QString& executableFolder, QWidget* parent)
    : HLModalDialogBase(parent), _executableFolder(executableFolder)
{
    setWindowTitle(tr("About Glintview"));

    auto* logo = new QLabel;
    logo->setPixmap(QIcon(":about_logo.png").pixmap(QSize(200, 32), QIcon::Normal, QIcon::Off));
    logo->setAlignment(Qt::AlignCenter);

    auto* header = new QLabel(tr("for Hexloft") + QChar(0x00AE));
    header->setProperty("class", "header");
    header->setAlignment(Qt::AlignCenter);

    auto* version = new QLabel(tr("Version ") + ProductVersion());
    version->setAlignment(Qt::AlignCenter);

    _acknowledgmentsButton = new QPushButton(tr("Acknowledgments"));
    _licenseAgreementButton = new QPushButton(tr("License Agreement"));
    // Push buttons in a dialog are auto-default unless told otherwise, so pressing Enter could
    // open a document.
    for (QPushButton* button : {_acknowledgmentsButton, _licenseAgreementButton})
    {
        button->setDefault(false);
        button->setAutoDefault(false);
    }
    connect(_acknowledgmentsButton, &QPushButton::clicked, this,
            &HLAboutDialog::_acknowledgmentsButtonClickedSlot);
    connect(_licenseAgreementButton, &QPushButton::clicked, this,
            &HLAboutDialog::_licenseAgreementButtonClickedSlot);

    // The stretches at both ends keep the two buttons centred as the dialog widens.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(_licenseAgreementButton);
    buttonRow->addSpacing(10);
    buttonRow->addWidget(_acknowledgmentsButton);
    buttonRow->addStretch();

    // The widgets above were created without a parent; adding them to this layout hands them to
    // the content widget, which deletes them with itself.
    auto* layout = new QVBoxLayout(GetContentWidget());
    layout->addWidget(logo);
    layout->addWidget(header);
    layout->addSpacing(10);
    layout->addStretch();
    layout->addWidget(version);
    layout->addSpacing(10);
    layout->addStretch();
    layout->addLayout(buttonRow);
    layout->addSpacing(10);
    layout->addStretch();

    setMinimumSize(422, 230);
}

void HLAboutDialog::OpenDocument(const char* relativePath)
{
    // A missing document is left to the viewer, which tells the user.
    const QString path = QDir::cleanPath(QDir(_executableFolder).absoluteFilePath(relativePath));
    GetDesktopShell().OpenUrl(QUrl::fromLocalFile(path));
}

void HLAboutDialog::_acknowledgmentsButtonClickedSlot()
{
    OpenDocument("../Docs/Third_Party_Licenses.rtf");
}

void HLAboutDialog::_licenseAgreementButtonClickedSlot()
{
    OpenDocument("../Docs/Velmora_Glintview_EULA.rtf");
}
