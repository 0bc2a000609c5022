#pragma once

// The picture-save dialog: a file dialog with one more row, the picture format and whether the
// background is saved transparent. The dialog reads and writes only the request; the main window
// fills it from the settings and stores it afterwards.

#include <QFileDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;

struct ImageSaveFormat
{
    std::string name;
    std::string extension; // with the dot
    bool alphaSupported = false;
};

struct ImageSaveRequest
{
    std::string directory; // ends in "/" once the dialog has filled it
    std::string fileName;  // without extension
    bool transparentBackground = false;
    int selectedFormat = 0;
    std::vector<ImageSaveFormat> formats;

    // The first format with exactly this extension, else the first format.
    void SelectFormatByExtension(const std::string& extension);
};

// The pictures' prefix a chosen name (without extension) stands for: four trailing digits, a
// picture's count, are left off.
QString PrefixFromFileName(const QString& name);

// A file can be made in the folder (one is made and removed at once); else false with the reason
// the system gives. A folder's mode tells root nothing: root may write to any folder by its mode,
// yet /proc and a read-only mount take no file.
bool FolderTakesFiles(const QString& folder, QString* reason = nullptr);

// The dialog itself; ShowImageSaveDialog runs it. The request must outlive the dialog.
class ImageSaveDialog : public QFileDialog
{
    Q_OBJECT

public:
    ImageSaveDialog(ImageSaveRequest& request, QWidget* parent = nullptr);

    QLabel* GetFormatLabel() const { return _formatLabel; }
    QComboBox* GetFormatList() const { return _formatList; }
    QCheckBox* GetTransparencyBox() const { return _transparencyBox; }

    // Writes the chosen path, format and transparency into the request; false for an empty path.
    bool ApplyChoice(const QString& chosenPath);

public slots:
    void FormatSelected(int index);
    // A file picked in the list chooses the format of its extension.
    void FileSelectionChanged(const QString& path);

protected:
    // Refuses, with a word to the user, a folder that does not exist, one where no file can be
    // made and a name too long for a picture's file name in the folder; the dialog stays open
    // for another choice.
    void accept() override;

private:
    void EnableTransparencyFor(int index);
    // The picture's file name in the folder has room for the name's prefix, four digits and the
    // chosen format's extension.
    bool PictureNameFits(const QString& folder, const QString& name) const;

    ImageSaveRequest& _request;
    QLabel* _formatLabel;
    QComboBox* _formatList;
    QCheckBox* _transparencyBox;
};

// True when the user confirmed a path; the request then holds the chosen directory, file name,
// format and transparency. A cancel leaves it as it was.
bool ShowImageSaveDialog(ImageSaveRequest& request, QWidget* parent = nullptr);
