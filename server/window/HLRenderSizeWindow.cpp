#include "server/window/HLRenderSizeWindow.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>

SizeValidator::SizeValidator(int bottom, int top, QObject* parent) : QIntValidator(bottom, top, parent) {}

QValidator::State SizeValidator::validate(QString& text, int&) const
{
    static const QRegularExpression nonDigits("[^\\d]+");
    if (text.contains(nonDigits))
        return Invalid;
    const int value = Number(text);
    if (value < bottom() || value > top())
        return Intermediate;
    return Acceptable;
}

void SizeValidator::fixup(QString& text) const
{
    text = QString::number(std::clamp(Number(text), bottom(), top()));
}

int SizeValidator::Number(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok)
        return value;
    // Digits past the int range are a number above every top: read as the 0 that toInt answers,
    // they were reported as too small and Return held them at the smallest size.
    static const QRegularExpression digitsOnly("^\\d+$");
    return digitsOnly.match(text).hasMatch() ? INT_MAX : 0;
}

QString SizeValidator::RangeText(const QString& text) const
{
    const int value = Number(text);
    if (value < bottom())
        return tr("< %1").arg(bottom());
    if (value > top())
        return tr("> %1").arg(top());
    return {};
}

namespace {

// reference * value / divisor, truncated, in single precision; a zero divisor gives no answer and
// an answer past the int range is held at its end.
bool ScaledDimension(int reference, int value, int divisor, int& result)
{
    if (divisor == 0)
        return false;
    const float scaled = std::trunc(float(reference) * float(value) / float(divisor));
    result = int(std::clamp(double(scaled), double(INT_MIN), double(INT_MAX)));
    return true;
}

QPixmap FieldIcon(const QWidget* window, const QString& name)
{
    if (window->devicePixelRatioF() == 2.0)
    {
        QPixmap pixmap(":" + name + "@2x.png");
        pixmap.setDevicePixelRatio(2.0);
        return pixmap;
    }
    return QPixmap(":" + name + ".png");
}

}

HLRenderSizeWindow::HLRenderSizeWindow(QWidget* parent, QSize initialSize, QSize minimumSize,
                                       QSize maximumSize)
    : HLModalDialogBase(parent), _minimumSize(minimumSize), _maximumSize(maximumSize),
      _referenceSize(initialSize)
{
    setWindowTitle(tr("Set Window Size"));

    auto makeField = [](int value, int bottom, int top) {
        auto* field = new QLineEdit(QString::number(value));
        field->setMaximumWidth(70);
        field->setAttribute(Qt::WA_MacShowFocusRect, false);
        field->setValidator(new SizeValidator(bottom, top, field));
        return field;
    };
    _widthField = makeField(initialSize.width(), minimumSize.width(), maximumSize.width());
    _heightField = makeField(initialSize.height(), minimumSize.height(), maximumSize.height());
    connect(_widthField, &QLineEdit::textEdited, this, &HLRenderSizeWindow::widthEdited);
    connect(_heightField, &QLineEdit::textEdited, this, &HLRenderSizeWindow::heightEdited);
    // A field's own fix-up (Return or leaving it with a number out of range) writes the held number
    // without an edit: the message and the Set button follow what the fields now hold.
    connect(_widthField, &QLineEdit::textChanged, this, &HLRenderSizeWindow::UpdateValidation);
    connect(_heightField, &QLineEdit::textChanged, this, &HLRenderSizeWindow::UpdateValidation);

    auto* link = new QPushButton;
    link->setCheckable(true);
    link->setChecked(true);
    QIcon linkIcon;
    linkIcon.addFile(":button_ratio_linked.png", QSize(), QIcon::Normal, QIcon::On);
    linkIcon.addFile(":button_ratio_linked@2x.png", QSize(), QIcon::Normal, QIcon::On);
    linkIcon.addFile(":button_ratio_unlinked.png", QSize(), QIcon::Normal, QIcon::Off);
    linkIcon.addFile(":button_ratio_unlinked@2x.png", QSize(), QIcon::Normal, QIcon::Off);
    link->setIcon(linkIcon);
    link->setProperty("class", "image_button");
    // Return is "Set" wherever the focus is: reached by Tab between the fields, the link took the
    // default role (which its style does not show, while Set lost its own) and Return toggled it.
    link->setAutoDefault(false);
    link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(link, &QPushButton::clicked, this, &HLRenderSizeWindow::toggleAspectRatioLinkSlot);
    _linkButton = link;

    auto* widthIcon = new QLabel;
    widthIcon->setPixmap(FieldIcon(this, "custom_width"));
    auto* heightIcon = new QLabel;
    heightIcon->setPixmap(FieldIcon(this, "custom_height"));

    auto* sizeRow = new QHBoxLayout;
    sizeRow->addStretch();
    sizeRow->addWidget(widthIcon);
    sizeRow->addWidget(_widthField);
    sizeRow->addWidget(_linkButton, 0, Qt::AlignCenter);
    sizeRow->addWidget(_heightField);
    sizeRow->addWidget(heightIcon);
    sizeRow->addStretch();

    auto* choices = new QVBoxLayout;
    for (int i = 1; i <= 3; ++i)
    {
        auto* button = new QRadioButton(tr("Save as Favorite %1").arg(i));
        _favouriteButtons.push_back(button);
        choices->addWidget(button);
    }
    _sizeOnlyButton = new QRadioButton(tr("Set size only"));
    _sizeOnlyButton->setChecked(true);
    choices->addWidget(_sizeOnlyButton);
    auto* choiceRow = new QHBoxLayout;
    choiceRow->addStretch();
    choiceRow->addLayout(choices);
    choiceRow->addStretch();

    _errorLabel = new QLabel;
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setProperty("class", "error");

    _setButton = new QPushButton(tr("Set"));
    _setButton->setDefault(true);
    connect(_setButton, &QPushButton::clicked, this, &HLRenderSizeWindow::confirmButtonPressedSlot);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(_setButton);
    buttonRow->addStretch();

    auto* layout = new QVBoxLayout(GetContentWidget());
    layout->addLayout(sizeRow);
    layout->addWidget(_errorLabel);
    layout->addLayout(choiceRow);
    layout->addLayout(buttonRow);

    // The error line keeps room for its longest message: coming and going as the user typed, it
    // grew and shrank the dialog, and a window manager may place a dialog anew when its size
    // changes (openbox moved this one into the screen's corner at the first digit typed).
    const QString below = QStringLiteral("0");
    const QString aboveWidth = QString::number(qint64(maximumSize.width()) + 1);
    const QString aboveHeight = QString::number(qint64(maximumSize.height()) + 1);
    _errorLabel->ensurePolished();
    QSize room;
    for (const QString& width : {below, aboveWidth})
        for (const QString& height : {below, aboveHeight})
        {
            _errorLabel->setText(RangeMessage(width, false, height, false));
            room = room.expandedTo(_errorLabel->sizeHint());
        }
    _errorLabel->clear();
    _errorLabel->setMinimumSize(room);
}

HLRenderSizeWindow::~HLRenderSizeWindow()
{
    // Going while shown (the program ends, a test's fixture goes), the dialog hides in its base's
    // destructor: the field with the focus loses it, puts its text right and signals, and a slot
    // of this window would then run on what is left of it.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void HLRenderSizeWindow::SetSize(QSize size)
{
    _referenceSize = size;
    _widthField->setText(QString::number(size.width()));
    _heightField->setText(QString::number(size.height()));
    UpdateValidation();
}

void HLRenderSizeWindow::showEvent(QShowEvent* event)
{
    _sizeOnlyButton->setChecked(true);
    HLModalDialogBase::showEvent(event);
    // The user opens it to type a size: the width is ready to be typed over, where the focus on
    // the close button let the first digits go nowhere.
    _widthField->setFocus(Qt::PopupFocusReason);
    _widthField->selectAll();
}

void HLRenderSizeWindow::UpdateValidation()
{
    auto* widthValidator = static_cast<const SizeValidator*>(_widthField->validator());
    auto* heightValidator = static_cast<const SizeValidator*>(_heightField->validator());
    QString widthText = _widthField->text();
    QString heightText = _heightField->text();
    int pos = 0;
    const bool widthOk = widthValidator->validate(widthText, pos) == QValidator::Acceptable;
    const bool heightOk = heightValidator->validate(heightText, pos) == QValidator::Acceptable;

    _errorLabel->setText(RangeMessage(widthText, widthOk, heightText, heightOk));
    _setButton->setEnabled(widthOk && heightOk);
}

QString HLRenderSizeWindow::RangeMessage(const QString& widthText, bool widthOk, const QString& heightText,
                                         bool heightOk) const
{
    QString message;
    if (!widthOk)
        message = tr("width ") + static_cast<const SizeValidator*>(_widthField->validator())->RangeText(widthText);
    if (!heightOk)
    {
        if (!widthOk)
            message += tr(" and ");
        message += tr("height ") + static_cast<const SizeValidator*>(_heightField->validator())->RangeText(heightText);
    }
    return message;
}

void HLRenderSizeWindow::widthEdited(const QString& text)
{
    const int width = SizeValidator::Number(text);
    if (_linkButton->isChecked())
    {
        int height = 0;
        if (ScaledDimension(_referenceSize.height(), width, _referenceSize.width(), height))
            _heightField->setText(QString::number(height));
    }
    else
    {
        _referenceSize.setWidth(width);
    }
    UpdateValidation();
}

void HLRenderSizeWindow::heightEdited(const QString& text)
{
    const int height = SizeValidator::Number(text);
    if (_linkButton->isChecked())
    {
        int width = 0;
        if (ScaledDimension(_referenceSize.width(), height, _referenceSize.height(), width))
            _widthField->setText(QString::number(width));
    }
    else
    {
        _referenceSize.setHeight(height);
    }
    UpdateValidation();
}

void HLRenderSizeWindow::toggleAspectRatioLinkSlot()
{
    if (!_linkButton->isChecked())
        return;
    for (QLineEdit* field : {_widthField, _heightField})
        if (SizeValidator::Number(field->text()) < 2)
            field->setText("1");
}

void HLRenderSizeWindow::confirmButtonPressedSlot()
{
    accept();
    const int width = SizeValidator::Number(_widthField->text());
    const int height = SizeValidator::Number(_heightField->text());
    const QSize size(std::clamp(width, _minimumSize.width(), _maximumSize.width()),
                     std::clamp(height, _minimumSize.height(), _maximumSize.height()));
    for (size_t i = 0; i < _favouriteButtons.size(); ++i)
    {
        if (_favouriteButtons[i]->isChecked())
        {
            emit confirmedSaveSize(size, int(i));
            return;
        }
    }
    emit confirmed(size);
}
