#include "server/window/ImageSaveDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace {

ImageSaveRequest MakeRequest(const QString& directory)
{
    ImageSaveRequest request;
    request.directory = (directory + "/").toStdString();
    request.fileName = "Render 1";
    request.transparentBackground = true;
    request.selectedFormat = 0;
    request.formats = {{"PNG", ".png", true}, {"JPEG", ".jpg", false}, {"OpenEXR", ".exr", true}};
    return request;
}

bool SameRequest(const ImageSaveRequest& a, const ImageSaveRequest& b)
{
    return a.directory == b.directory && a.fileName == b.fileName &&
           a.transparentBackground == b.transparentBackground && a.selectedFormat == b.selectedFormat &&
           a.formats.size() == b.formats.size();
}

// Answers the modal dialog once it runs.
void WhenShown(std::function<void(ImageSaveDialog&)> answer)
{
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<ImageSaveDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(*dialog);
    });
}

// Answers every Qt message box raised while it lives (the file dialog's own questions and
// warnings) with its escape, and keeps their texts.
struct MessageBoxWatch
{
    QStringList texts;
    QTimer timer;

    MessageBoxWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            {
                texts << box->text();
                box->reject();
            }
        });
        timer.start();
    }
};

// Types the name into the running dialog and presses Save; a dialog that refuses it is cancelled
// after noting that it stayed open.
void ChooseName(const QString& name, bool* stayedOpen)
{
    WhenShown([name, stayedOpen](ImageSaveDialog& dialog) {
        auto* nameField = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(nameField, nullptr);
        nameField->setText(name);
        QMetaObject::invokeMethod(&dialog, "accept");
        *stayedOpen = dialog.isVisible();
        if (*stayedOpen)
            dialog.reject();
    });
}

}

TEST(ImageSaveRequestTest, SelectFormatByExtensionIsExact)
{
    ImageSaveRequest request = MakeRequest("/tmp");
    request.SelectFormatByExtension(".exr");
    EXPECT_EQ(request.selectedFormat, 2);
    request.SelectFormatByExtension(".EXR");
    EXPECT_EQ(request.selectedFormat, 0);
    request.SelectFormatByExtension(".jpg");
    request.SelectFormatByExtension("");
    EXPECT_EQ(request.selectedFormat, 0);
}

TEST(ImageSaveDialogTest, TheFormatRowFollowsTheRequest)
{
    QTemporaryDir dir;
    ImageSaveRequest request = MakeRequest(dir.path());
    request.formats.push_back({"", ".tif", false});
    request.selectedFormat = 2;
    ImageSaveDialog dialog(request);
    EXPECT_EQ(dialog.windowTitle(), "Image Save Settings");
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog.GetFormatLabel()->text(), "Image Format:");
    EXPECT_EQ(dialog.GetTransparencyBox()->text(), "Transparent Background");
    ASSERT_EQ(dialog.GetFormatList()->count(), 4);
    EXPECT_EQ(dialog.GetFormatList()->itemText(3), "ERR");
    EXPECT_EQ(dialog.GetFormatList()->currentText(), "OpenEXR");
    EXPECT_TRUE(dialog.GetTransparencyBox()->isChecked());
    EXPECT_TRUE(dialog.GetTransparencyBox()->isEnabled());
    EXPECT_TRUE(dialog.GetFormatLabel()->parentWidget() == &dialog);
}

TEST(ImageSaveDialogTest, JpegDisablesTheCheckBoxButKeepsItsMark)
{
    QTemporaryDir dir;
    ImageSaveRequest request = MakeRequest(dir.path());
    ImageSaveDialog dialog(request);
    dialog.GetFormatList()->setCurrentIndex(1);
    EXPECT_FALSE(dialog.GetTransparencyBox()->isEnabled());
    EXPECT_TRUE(dialog.GetTransparencyBox()->isChecked());
    ASSERT_TRUE(dialog.ApplyChoice(dir.path() + "/shot.png"));
    EXPECT_EQ(request.selectedFormat, 1);
    EXPECT_TRUE(request.transparentBackground);

    dialog.GetFormatList()->setCurrentIndex(0);
    EXPECT_TRUE(dialog.GetTransparencyBox()->isEnabled());
}

TEST(ImageSaveDialogTest, AnExrFileSelectsOpenExr)
{
    QTemporaryDir dir;
    ImageSaveRequest request = MakeRequest(dir.path());
    request.selectedFormat = 1;
    ImageSaveDialog dialog(request);
    ASSERT_FALSE(dialog.GetTransparencyBox()->isEnabled());
    dialog.FileSelectionChanged(dir.path() + "/other.txt");
    dialog.FileSelectionChanged("");
    EXPECT_EQ(dialog.GetFormatList()->currentIndex(), 1);

    // Picking an existing file in the list is what the user does.
    {
        QFile file(dir.path() + "/Shot.EXR");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    dialog.setDirectory(dir.path());
    dialog.show();
    auto* list = dialog.findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    QModelIndex shot;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); ++row)
                if (list->model()->index(row, 0, root).data().toString() == "Shot.EXR")
                    shot = list->model()->index(row, 0, root);
            return shot.isValid();
        },
        5000));
    list->setCurrentIndex(shot);
    EXPECT_EQ(dialog.GetFormatList()->currentIndex(), 2);
    EXPECT_EQ(dialog.GetFormatList()->currentText(), "OpenEXR");
    EXPECT_TRUE(dialog.GetTransparencyBox()->isEnabled());
}

TEST(ImageSaveDialogTest, TheChosenPathIsSplitAndTheTypedExtensionDropped)
{
    struct Case
    {
        QString chosen;
        std::string directory;
        std::string fileName;
    };
    const QString longName(400, QChar('n'));
    const Case cases[] = {
        {"/pics/shot.png", "/pics/", "shot"},
        {"/pics/shot.jpg", "/pics/", "shot"},
        {"/pics/shot.", "/pics/", "shot."},
        {"/pics/shot", "/pics/", "shot"},
        {"/pics/a.b.tif", "/pics/", "a.b"},
        {"/pics.d/name", "/pics.d/", "name"},
        {"/my pics/\"quoted\" -x.exr", "/my pics/", "\"quoted\" -x"},
        {"/pics/" + longName + ".png", "/pics/", longName.toStdString()},
    };
    for (const Case& c : cases)
    {
        ImageSaveRequest request = MakeRequest("/tmp");
        ImageSaveDialog dialog(request);
        ASSERT_TRUE(dialog.ApplyChoice(c.chosen));
        EXPECT_EQ(request.directory, c.directory) << c.chosen.toStdString();
        EXPECT_EQ(request.fileName, c.fileName) << c.chosen.toStdString();
    }
    ImageSaveRequest request = MakeRequest("/tmp");
    const ImageSaveRequest before = request;
    ImageSaveDialog dialog(request);
    dialog.GetFormatList()->setCurrentIndex(1);
    EXPECT_FALSE(dialog.ApplyChoice(""));
    EXPECT_TRUE(SameRequest(request, before));
}

TEST(ShowImageSaveDialogTest, CancelChangesNothing)
{
    QTemporaryDir dir;
    ImageSaveRequest request = MakeRequest(dir.path());
    const ImageSaveRequest before = request;
    WhenShown([](ImageSaveDialog& dialog) {
        dialog.GetFormatList()->setCurrentIndex(2);
        dialog.GetTransparencyBox()->setChecked(false);
        dialog.reject();
    });
    EXPECT_FALSE(ShowImageSaveDialog(request));
    EXPECT_TRUE(SameRequest(request, before));
}

TEST(ShowImageSaveDialogTest, ConfirmingFillsTheRequest)
{
    QTemporaryDir dir;
    ImageSaveRequest request = MakeRequest(dir.path());
    WhenShown([](ImageSaveDialog& dialog) {
        dialog.GetFormatList()->setCurrentIndex(2);
        dialog.GetTransparencyBox()->setChecked(false);
        auto* nameField = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(nameField, nullptr);
        nameField->setText("final render.");
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(ShowImageSaveDialog(request));
    EXPECT_EQ(request.directory, (dir.path() + "/").toStdString());
    EXPECT_EQ(request.fileName, "final render.");
    EXPECT_EQ(request.selectedFormat, 2);
    EXPECT_FALSE(request.transparentBackground);
}

// The name is the pictures' prefix and a taken name is skipped, never written over: the dialog
// does not ask whether to replace the file of that name.
TEST(ShowImageSaveDialogTest, AnExistingFileIsTakenWithoutAskingToReplaceIt)
{
    QTemporaryDir dir;
    QFile taken(dir.filePath("Shot0001.png"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    ImageSaveRequest request = MakeRequest(dir.path());
    MessageBoxWatch boxes;
    bool stayedOpen = true;
    ChooseName("Shot0001.png", &stayedOpen);
    ASSERT_TRUE(ShowImageSaveDialog(request));
    EXPECT_FALSE(stayedOpen);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
    EXPECT_EQ(request.fileName, "Shot0001");
    EXPECT_EQ(taken.size(), 0);
}

// A folder that does not exist is refused in the dialog, with Qt's word for it, and the request
// keeps the folder it had; before, it was stored and only the next picture found it wanting.
TEST(ShowImageSaveDialogTest, AFolderThatDoesNotExistIsRefused)
{
    QTemporaryDir dir;
    ImageSaveRequest request = MakeRequest(dir.path());
    const ImageSaveRequest before = request;
    for (const QString& name : {dir.filePath("missing/Shot0042"), QString("missing/Shot0042")})
    {
        MessageBoxWatch boxes;
        bool stayedOpen = false;
        ChooseName(name, &stayedOpen);
        EXPECT_FALSE(ShowImageSaveDialog(request)) << name.toStdString();
        EXPECT_TRUE(stayedOpen);
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].contains("Directory not found")) << boxes.texts[0].toStdString();
        EXPECT_TRUE(SameRequest(request, before));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

// A folder where no file can be made is refused in the dialog, naming the folder and the
// system's reason; before, it was stored and every picture then failed with "Bad filename".
// /proc refuses new files even to root, for whom a read-only mode is no bar. A folder that
// takes files is taken, and the check leaves nothing in it.
TEST(ShowImageSaveDialogTest, AFolderThatTakesNoFilesIsRefused)
{
    QTemporaryDir dir;
    ImageSaveRequest request = MakeRequest(dir.path());
    const ImageSaveRequest before = request;
    {
        MessageBoxWatch boxes;
        bool stayedOpen = false;
        ChooseName("/proc/Shot", &stayedOpen);
        EXPECT_FALSE(ShowImageSaveDialog(request));
        EXPECT_TRUE(stayedOpen);
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].startsWith("/proc\nPictures cannot be saved in this folder.\n"))
            << boxes.texts[0].toStdString();
        EXPECT_GT(boxes.texts[0].section('\n', 2).size(), 0) << "no reason given";
        EXPECT_TRUE(SameRequest(request, before));
    }
    MessageBoxWatch boxes;
    bool stayedOpen = true;
    ChooseName(dir.filePath("Shot"), &stayedOpen);
    ASSERT_TRUE(ShowImageSaveDialog(request));
    EXPECT_FALSE(stayedOpen);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A picture's file name is the prefix, four digits and the extension (".png" here), counted in
// bytes against the folder's limit (255 on Linux file systems); a name past it is refused in
// the dialog instead of failing every picture (or, past the file dialog's own limit, of Save
// doing nothing).
TEST(ShowImageSaveDialogTest, ANameTooLongForThePicturesIsRefused)
{
    QTemporaryDir dir;
    ASSERT_EQ(pathconf(QFile::encodeName(dir.path()).constData(), _PC_NAME_MAX), 255);
    struct Case
    {
        QString name;
        bool taken;
    };
    const Case cases[] = {
        {QString(247, 'x'), true},                      // 247 + 4 + 4 = 255
        {QString(248, 'x'), false},                     // 256
        {QString(247, 'x') + "0042.png", true},         // the typed count and extension are dropped
        {QString(300, 'x'), false},                     // past the file dialog's own limit too
        {QString(123, QChar(0xE4)), true},              // two bytes each: 246 + 8
        {QString(124, QChar(0xE4)), false},             // 248 + 8
    };
    for (const Case& c : cases)
    {
        ImageSaveRequest request = MakeRequest(dir.path());
        MessageBoxWatch boxes;
        bool stayedOpen = false;
        ChooseName(c.name, &stayedOpen);
        EXPECT_EQ(ShowImageSaveDialog(request), c.taken) << c.name.size();
        EXPECT_EQ(stayedOpen, !c.taken) << c.name.size();
        EXPECT_EQ(boxes.texts.size(), c.taken ? 0 : 1) << c.name.size();
        if (!c.taken && !boxes.texts.isEmpty())
        {
            EXPECT_TRUE(boxes.texts[0].contains("can not be used")) << boxes.texts[0].toStdString();
        }
    }
}
