#pragma once

// The dialog in which the user types a custom render size, optionally keeping the aspect ratio of
// a reference size, and chooses whether to keep it as one of the three favourite sizes.

#include "server/window/HLModalDialogBase.h"

#include <QIntValidator>
#include <QSize>

#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QRadioButton;

// Digits only; a number outside [bottom, top] is still being typed (Intermediate).
class SizeValidator : public QIntValidator
{
    Q_OBJECT

public:
    SizeValidator(int bottom, int top, QObject* parent = nullptr);
    State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;
    // "< bottom", "> top" or empty for the text's number.
    QString RangeText(const QString& text) const;
    // The number a field's digits stand for: 0 when empty, INT_MAX when too long for an int.
    static int Number(const QString& text);
};

class HLRenderSizeWindow : public HLModalDialogBase
{
    Q_OBJECT

public:
    HLRenderSizeWindow(QWidget* parent, QSize initialSize, QSize minimumSize, QSize maximumSize);
    ~HLRenderSizeWindow() override;

    void SetSize(QSize size);

    QLineEdit* GetWidthField() const { return _widthField; }
    QLineEdit* GetHeightField() const { return _heightField; }
    QAbstractButton* GetLinkButton() const { return _linkButton; }
    QPushButton* GetSetButton() const { return _setButton; }
    QLabel* GetErrorLabel() const { return _errorLabel; }
    const std::vector<QRadioButton*>& GetFavouriteButtons() const { return _favouriteButtons; }
    QRadioButton* GetSizeOnlyButton() const { return _sizeOnlyButton; }

signals:
    void confirmed(QSize newSize);
    void confirmedSaveSize(QSize newSize, int favIndex);

public slots:
    void confirmButtonPressedSlot();
    void toggleAspectRatioLinkSlot();
    void widthEdited(const QString& text);
    void heightEdited(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateValidation();
    // The error line for the values out of range: "width ...", "height ..." or both.
    QString RangeMessage(const QString& widthText, bool widthOk, const QString& heightText, bool heightOk) const;

    QLineEdit* _widthField;
    QLineEdit* _heightField;
    QAbstractButton* _linkButton;
    QPushButton* _setButton;
    QLabel* _errorLabel;
    QSize _minimumSize;
    QSize _maximumSize;
    QSize _referenceSize;
    std::vector<QRadioButton*> _favouriteButtons;
    QRadioButton* _sizeOnlyButton;
};
