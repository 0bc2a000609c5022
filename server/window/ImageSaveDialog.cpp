#include "server/window/ImageSaveDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <unistd.h>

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

// The chosen name without its typed extension; a name typed with a final dot keeps that dot.
QString StemOf(const QString& name)
{
    QString stem = name;
    const int dot = int(stem.lastIndexOf('.'));
    if (dot >= 0)
        stem.truncate(dot);
    if (name.endsWith('.'))
        stem += '.';
    return stem;
}

}

ImageSaveDialog::ImageSaveDialog(ImageSaveRequest& request, QWidget* parent)
    : QFileDialog(parent), _request(request)
{
    // Our own row goes into Qt's dialog, so the desktop's native dialog cannot be used.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // The name chosen is the pictures' prefix, never a file that is written over (a taken name
    // is skipped): asking whether to replace an existing file asked about nothing that happens.
    setOption(QFileDialog::DontConfirmOverwrite, true);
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

QString PrefixFromFileName(const QString& name)
{
    static const QRegularExpression trailingCount("^(.+)\\d\\d\\d\\d$");
    const QRegularExpressionMatch match = trailingCount.match(name);
    return match.hasMatch() ? match.captured(1) : name;
}

bool FolderTakesFiles(const QString& folder, QString* reason)
{
    // Made and removed at once: nothing of it stays in the user's folder.
    QTemporaryFile probe(folder + "/.glintview-XXXXXX");
    if (probe.open())
        return true;
    if (reason)
        *reason = probe.errorString();
    return false;
}

bool ImageSaveDialog::PictureNameFits(const QString& folder, const QString& name) const
{
    const long longest = pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (longest < 0)
        return true;
    // The stored prefix loses four trailing digits, and the picture's count takes their place.
    const QString prefix = PrefixFromFileName(StemOf(name));
    const int current = _formatList->currentIndex();
    const std::string extension =
        current >= 0 && size_t(current) < _request.formats.size() ? _request.formats[size_t(current)].extension : "";
    const qint64 length = QFile::encodeName(prefix).size() + 4 + qint64(extension.size());
    return length <= longest;
}

void ImageSaveDialog::accept()
{
    const QString chosen = selectedFiles().value(0);
    const QFileInfo info(chosen);
    // An empty choice and a folder typed to open it are the file dialog's own.
    if (chosen.isEmpty() || info.isDir())
    {
        QFileDialog::accept();
        return;
    }
    const QString folder = info.absolutePath();
    // Qt's own dialog took a folder that does not exist, and the shutter found out only later;
    // the words are Qt's, so its translations carry them.
    if (!QFileInfo(folder).isDir())
    {
        QMessageBox::warning(this, windowTitle(),
                             QCoreApplication::translate("QFileDialog", "%1\nDirectory not found.\nPlease verify the "
                                                                        "correct directory name was given.")
                                 .arg(QDir::toNativeSeparators(folder)));
        return;
    }
    // A folder the pictures cannot be written to (one of /proc, a read-only one) was taken, and
    // the user learnt it only when a picture failed to save, in words that named no folder.
    QString reason;
    if (!FolderTakesFiles(folder, &reason))
    {
        QMessageBox::warning(this, windowTitle(),
                             Translate("%1\nPictures cannot be saved in this folder.\n%2")
                                 .arg(QDir::toNativeSeparators(folder), reason));
        return;
    }
    // Too long for the folder, the name was taken and every picture then failed to save (or the
    // file dialog's own limit let Save do nothing at all).
    if (!PictureNameFits(folder, info.fileName()))
    {
        // Qt's words as Qt spells them ("punctuations"), or its translations would not find them.
        QMessageBox::warning(this, QCoreApplication::translate("QFileSystemModel", "Invalid filename"),
                             QCoreApplication::translate("QFileSystemModel",
                                                         "<b>The name \"%1\" can not be used.</b><p>Try using another "
                                                         "name, with fewer characters or no punctuations marks.")
                                 .arg(info.fileName().toHtmlEscaped()));
        return;
    }
    QFileDialog::accept();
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
    _request.directory = folder.toStdString();
    _request.fileName = StemOf(chosenPath.mid(slash + 1)).toStdString();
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
