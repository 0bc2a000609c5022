#include "server/window/ImageSaveDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

void ImageSaveRequest::SelectFormatByExtension(const std::string& extension)
{
    selectedFormat = 0;
    for (size_t i = 0; i < formats.size(); ++i)
    {
        if (formats[i].extension == extension)
        {
            selectedFormat = int(i);
            return;
        }
    }
}

namespace {

QString Translate(const char* text)
{
    return QCoreApplication::translate("ImageSaveDialogWin", text);
}

}

ImageSaveDialog::ImageSaveDialog(ImageSaveRequest& request, QWidget* parent)
    : QFileDialog(parent), _request(request)
{
    // Our own row goes into Qt's dialog, so the desktop's native dialog cannot be used.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(Translate("Image Save Settings"));
    setNameFilter(Translate("Image File") + " (*)");
    const QString directory = QString::fromStdString(request.directory);
    if (!directory.isEmpty())
        setDirectory(directory);
    selectFile(QString::fromStdString(request.fileName));

    _formatLabel = new QLabel(Translate("Image Format:"), this);
    _formatList = new QComboBox(this);
    _transparencyBox = new QCheckBox(Translate("Transparent Background"), this);
    for (const ImageSaveFormat& format : request.formats)
        _formatList->addItem(format.name.empty() ? QString("ERR") : QString::fromStdString(format.name));
    _formatList->setCurrentIndex(request.selectedFormat);
    _formatList->setEnabled(true);
    _transparencyBox->setChecked(request.transparentBackground);
    EnableTransparencyFor(_formatList->currentIndex());

    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
    {
        const int row = grid->rowCount();
        grid->addWidget(_formatLabel, row, 0);
        grid->addWidget(_formatList, row, 1);
        grid->addWidget(_transparencyBox, row, 2);
    }

    connect(_formatList, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ImageSaveDialog::FormatSelected);
    connect(this, &QFileDialog::currentChanged, this, &ImageSaveDialog::FileSelectionChanged);
}

void ImageSaveDialog::EnableTransparencyFor(int index)
{
    const bool alpha = index >= 0 && size_t(index) < _request.formats.size() &&
                       _request.formats[size_t(index)].alphaSupported;
    _transparencyBox->setEnabled(alpha);
}

void ImageSaveDialog::FormatSelected(int index)
{
    EnableTransparencyFor(index);
}

void ImageSaveDialog::FileSelectionChanged(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty())
        return;
    const std::string extension = "." + suffix.toLower().toStdString();
    for (size_t i = 0; i < _request.formats.size(); ++i)
    {
        if (_request.formats[i].extension == extension)
        {
            _formatList->setCurrentIndex(int(i));
            EnableTransparencyFor(int(i));
            return;
        }
    }
}

bool ImageSaveDialog::ApplyChoice(const QString& chosenPath)
{
    if (chosenPath.isEmpty())
        return false;
    const int current = _formatList->currentIndex();
    if (current >= 0 && size_t(current) < _request.formats.size())
        _request.SelectFormatByExtension(_request.formats[size_t(current)].extension);
    _request.transparentBackground = _transparencyBox->isChecked();

    // The typed extension is dropped (the format decides it), but a name typed with a final dot
    // keeps that dot.
    const int slash = int(chosenPath.lastIndexOf('/'));
    const QString folder = chosenPath.left(slash + 1);
    QString name = chosenPath.mid(slash + 1);
    const int dot = int(name.lastIndexOf('.'));
    const bool endsInDot = chosenPath.endsWith('.');
    if (dot >= 0)
        name.truncate(dot);
    if (endsInDot)
        name += '.';
    _request.directory = folder.toStdString();
    _request.fileName = name.toStdString();
    return true;
}

bool ShowImageSaveDialog(ImageSaveRequest& request, QWidget* parent)
{
    ImageSaveDialog dialog(request, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    return dialog.ApplyChoice(chosen.first());
}
