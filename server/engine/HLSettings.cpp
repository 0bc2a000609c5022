/*
 * Passes each setting straight to the store under a fixed key, with the fallback given at the
 * read, so a getter writes nothing and an unset key keeps reporting its default. No value is
 * cached here. The constructor converts old keys first, so the getters only meet the current ones.
 */
#include "server/engine/HLSettings.h"

#include <QStandardPaths>

#include <limits>

namespace {

// Parallel tables: entry i of one belongs to entry i of the other, and the index checks in the two
// favourite accessors rely on there being three of each.
const char* const kFavouriteKeys[] = {"WindowSizeFav1", "WindowSizeFav2", "WindowSizeFav3"};
const QSize kFavouriteDefaults[] = {QSize(240, 180), QSize(320, 240), QSize(640, 480)};

}

HLSettings::HLSettings()
{
    // Older releases kept the picture format as an index into (PNG, JPEG, OpenEXR).
    if (contains("ImageSaveFormat")) {
        int format = value("ImageSaveFormat").toInt();
        // A value outside the table falls back to PNG: 2 gives ".exr", 7 becomes 0 and gives
        // ".png". Text that is no number already reads as 0.
        if (format < 0 || format > 2)
            format = 0;
        const char* const extensions[] = {".png", ".jpg", ".exr"};
        setValue("ImageSaveExtension", extensions[format]);
    }
    remove("TutorialLayerMask");
    // Removed only after the conversion has read it. If the key stayed, the next construction
    // would overwrite an extension chosen since.
    remove("ImageSaveFormat");
}

QString HLSettings::GetImageDirectory()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Only the fallback gets the slash; a stored folder is returned exactly as it was set.
    if (!folder.endsWith('/'))
        folder += '/';
    return value("ImageDirectory", folder).toString();
}

void HLSettings::SetImageDirectory(const QString& folder) { setValue("ImageDirectory", folder); }
QString HLSettings::GetImageSavePrefix() { return value("ImageSavePrefix", "GLV_").toString(); }
void HLSettings::SetImageSavePrefix(const QString& prefix) { setValue("ImageSavePrefix", prefix); }
int HLSettings::GetImageSaveCount() { return value("ImageSaveCount", 1).toInt(); }
void HLSettings::IncrementImageSaveCount()
{
    // The stored count can be any int: past the last one the count starts again at 1, and the next
    // picture's name still passes the pictures that are there (SessionStartup::NextFreePicturePath).
    const int count = GetImageSaveCount();
    // Compared before adding, because signed overflow is undefined: 41 becomes 42, 2147483647
    // becomes 1.
    setValue("ImageSaveCount", count < std::numeric_limits<int>::max() ? count + 1 : 1);
}
void HLSettings::SetImageSaveCount(int count) { setValue("ImageSaveCount", count); }
QString HLSettings::GetImageSaveExtension() { return value("ImageSaveExtension", ".png").toString(); }
void HLSettings::SetImageSaveExtension(const QString& extension) { setValue("ImageSaveExtension", extension); }
bool HLSettings::GetImageSaveAlpha() { return value("ImageSaveAlpha", false).toBool(); }
void HLSettings::SetImageSaveAlpha(bool alpha) { setValue("ImageSaveAlpha", alpha); }
QString HLSettings::GetLastSavedImagePath() { return value("LastSavedImagePath", QString()).toString(); }
void HLSettings::SetLastSavedImagePath(const QString& path) { setValue("LastSavedImagePath", path); }
int HLSettings::GetQualitySelection() { return value("QualitySelection", 1).toInt(); }
void HLSettings::SetQualitySelection(int selection) { setValue("QualitySelection", selection); }
bool HLSettings::GetPinWindow() { return value("PinWindow", true).toBool(); }
void HLSettings::SetPinWindow(bool pin) { setValue("PinWindow", pin); }
QBitArray HLSettings::GetTutorialStateName() { return value("TutorialStateName", QBitArray()).toBitArray(); }
void HLSettings::SetTutorialStateName(const QBitArray& state) { setValue("TutorialStateName", state); }
bool HLSettings::GetWindowIsFullscreen() { return value("WindowIsFullscreen", false).toBool(); }
void HLSettings::SetWindowIsFullscreen(bool fullscreen) { setValue("WindowIsFullscreen", fullscreen); }
// With nothing stored this reads (-1, -1), and the screen index below reads -1.
QPoint HLSettings::GetWindowPosition() { return value("WindowPosition", QPoint(-1, -1)).toPoint(); }
void HLSettings::SetWindowPosition(const QPoint& position) { setValue("WindowPosition", position); }
int HLSettings::GetWindowScreenIndex() { return value("WindowScreenIndex", -1).toInt(); }
void HLSettings::SetWindowScreenIndex(int index) { setValue("WindowScreenIndex", index); }
// The fallback looks like a stored size; a caller that must tell them apart asks
// contains("WindowSize") first.
QSize HLSettings::GetWindowSize() { return value("WindowSize", QSize(640, 480)).toSize(); }
void HLSettings::SetWindowSize(const QSize& size) { setValue("WindowSize", size); }

QSize HLSettings::GetWindowSizeFav(int index)
{
    if (index < 0 || index > 2)
        return QSize(-1, -1);
    // With nothing stored, index 1 looks up "WindowSizeFav2" and gives 320 x 240.
    return value(kFavouriteKeys[index], kFavouriteDefaults[index]).toSize();
}

void HLSettings::SetWindowSizeFav(const QSize& size, int index)
{
    if (index >= 0 && index <= 2)
        setValue(kFavouriteKeys[index], size);
}
