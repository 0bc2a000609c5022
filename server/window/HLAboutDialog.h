#pragma once

// The render server's about box: logo, host line, version, and the two documents of the
// installation (acknowledgments and licence agreement) opened in the desktop's viewer.

#include "server/window/HLModalDialogBase.h"
#include "server/window/WindowResources.h"

class HLAboutDialog : public HLModalDialogBase
{
    Q_OBJECT

public:
    // executableFolder: the folder of the running program; the documents lie in "../Docs" from it.
    explicit HLAboutDialog(const QString& executableFolder, QWidget* parent = nullptr);

    QPushButton* GetAcknowledgmentsButton() const { return _acknowledgmentsButton; }
    QPushButton* GetLicenseAgreementButton() const { return _licenseAgreementButton; }

    static QString ProductVersion() { return ProgramVersionText(); }

public slots:
    void _acknowledgmentsButtonClickedSlot();
    void _licenseAgreementButtonClickedSlot();

private:
    void OpenDocument(const char* relativePath);

    QString _executableFolder;
    QPushButton* _acknowledgmentsButton;
    QPushButton* _licenseAgreementButton;
};
