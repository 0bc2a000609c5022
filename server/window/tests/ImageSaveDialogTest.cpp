#include "server/window/ImageSaveDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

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
