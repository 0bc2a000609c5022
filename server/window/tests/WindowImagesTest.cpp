/*
 * Keeps three records of the window's images in step: the PNG files in the Qt resource, the sizes
 * in WindowImages() and the text table at WINDOW_IMAGE_TABLE. WindowImages() is the reference for
 * both tests. The first loads each image in both variants and looks at size and content; the
 * second compares names and table entries as whole sets, so an image added in just one place
 * fails. The resource must be registered before the tests run, or the images load as null.
 */
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <map>

namespace {

// Every image that the window and its dialogs load, with the size of its normal variant.
const std::map<QString, QSize>& WindowImages()
{
    // Built on the first call and shared afterwards. Keys carry no ".png", and double-size
    // variants are not listed because both tests derive them from the name.
    static const std::map<QString, QSize> images = {
        // Title bar
        {"splash_logo", {215, 35}}, {"pin_pinned", {16, 16}}, {"pin_unpinned", {16, 16}},
        {"announcement", {22, 22}}, {"sync", {22, 22}}, {"close_windows", {42, 16}},
        {"minimize_windows", {28, 16}}, {"maximize_windows", {28, 16}}, {"restore_windows", {28, 16}},
        {"size_user", {22, 22}}, {"size_hexloft", {22, 22}}, {"size_favorite_1", {22, 22}},
        {"size_favorite_2", {22, 22}}, {"size_favorite_3", {22, 22}}, {"size_favorite_set", {22, 22}},
        {"size_custom", {22, 22}},
        // Bottom bar
        {"folder", {20, 20}}, {"folder_small", {16, 16}}, {"folder_chooser", {10, 20}},
        {"scene_lock_locked", {22, 22}}, {"scene_lock_unlocked", {22, 22}},
        {"scene_lock_locked_small", {18, 18}}, {"scene_lock_unlocked_small", {18, 18}},
        {"exposure_editor", {22, 22}}, {"exposure_editor_small", {18, 18}},
        {"focus_blur_0", {28, 28}}, {"focus_blur_100", {28, 28}}, {"focus_blur_0_small", {18, 18}},
        {"focus_blur_100_small", {18, 18}}, {"focus_blur_thumb", {20, 20}}, {"focus_blur_thumb_small", {16, 16}},
        {"shutter_button", {52, 52}}, {"shutter_button_small", {40, 40}},
        // Reticles
        {"spot_ae", {80, 80}}, {"spot_ae_small", {40, 40}}, {"spot_ae_thumb", {30, 30}},
        {"spot_ae_willlink", {80, 80}}, {"spot_ae_willlink_small", {40, 40}}, {"spot_ae_willlink_thumb", {30, 30}},
        {"spot_af", {80, 80}}, {"spot_af_small", {40, 40}}, {"spot_af_thumb", {30, 30}},
        {"spot_af_willlink", {80, 80}}, {"spot_af_willlink_small", {40, 40}}, {"spot_af_willlink_thumb", {30, 30}},
        {"spot_afae", {80, 80}}, {"spot_afae_small", {40, 40}}, {"spot_afae_thumb", {30, 30}},
        {"spot_afae_no_blur", {80, 80}}, {"spot_afae_no_blur_small", {40, 40}},
        {"spot_afae_no_blur_thumb", {30, 30}},
        {"link_linked", {20, 20}}, {"link_linked_small", {15, 15}}, {"link_unlinked_ae", {20, 20}},
        {"link_unlinked_ae_small", {15, 15}}, {"link_unlinked_af", {20, 20}}, {"link_unlinked_af_small", {15, 15}},
        {"ae_linked", {20, 20}}, {"ae_linked_small", {15, 15}}, {"ae_unlinked", {20, 20}},
        {"ae_unlinked_small", {15, 15}}, {"af_linked", {20, 20}}, {"af_linked_small", {15, 15}},
        {"af_unlinked", {20, 20}}, {"af_unlinked_small", {15, 15}},
        // Pop-ups and bubbles
        {"bell_icon", {24, 24}}, {"radio_button_on", {22, 22}}, {"radio_button_off", {22, 22}},
        {"info_bubble_close", {12, 12}}, {"batt_drain_warning", {26, 26}},
        // Dialogs and tool windows
        {"win_close_x", {16, 16}}, {"win_close_x_disabled", {16, 16}}, {"win_close_x_down", {16, 16}},
        {"win_close_x_over", {16, 16}}, {"checkbox_checked", {16, 16}}, {"checkbox_checked_down", {16, 16}},
        {"checkbox_unchecked", {16, 16}}, {"checkbox_unchecked_down", {16, 16}},
        {"button_ratio_linked", {16, 32}}, {"button_ratio_unlinked", {16, 32}}, {"custom_width", {16, 16}},
        {"custom_height", {16, 16}}, {"material_editor_close_icon", {16, 16}}, {"about_logo", {200, 32}},
        // Application icon
        {"win_app_icon_16", {16, 16}}, {"win_app_icon_24", {24, 24}}, {"win_app_icon_32", {32, 32}},
        {"win_app_icon_48", {48, 48}},
    };
    return images;
}

// Not empty (something is drawn) and not one colour (something is drawn on something).
bool ShowsSomething(const QImage& image, std::string* why)
{
    // One common format for the checks; an image without an alpha channel becomes opaque, so all
    // its pixels count as visible.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    int visible = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            // Transparent pixels count as a colour too, so a plain white shape on a transparent
            // ground gives two entries and passes.
            colours.insert(p);
            if (qAlpha(p) > 0)
                ++visible;
        }
    }
    // Tested before the colours, because fully transparent pixels can still differ in their hidden
    // red, green and blue values and would then pass as several colours.
    if (visible == 0) {
        *why = "empty";
        return false;
    }
    if (colours.size() < 2) {
        *why = "one colour";
        return false;
    }
    return true;
}

TEST(WindowImages, EveryNameLoadsAtItsSizeAndTwiceThatAtDoubleSize)
{
    // A map keeps one entry for a repeated name, so a name entered twice makes the count fall
    // short. Adding an image means raising this number as well.
    ASSERT_EQ(WindowImages().size(), 88u);
    std::vector<std::pair<QString, QImage>> loaded;
    for (const auto& [name, size] : WindowImages()) {
        const QImage normal(":/" + name + ".png");
        const QImage twice(":/" + name + "@2x.png");
        // A null image would make the checks that follow meaningless, so the whole test ends here
        // instead of going on to the next name.
        ASSERT_FALSE(normal.isNull()) << name.toStdString();
        ASSERT_FALSE(twice.isNull()) << name.toStdString() << "@2x";
        EXPECT_EQ(normal.size(), size) << name.toStdString();
        // For example, splash_logo is 215 by 35, so its "@2x" file must be 430 by 70.
        EXPECT_EQ(twice.size(), size * 2) << name.toStdString();
        std::string why;
        EXPECT_TRUE(ShowsSomething(normal, &why)) << name.toStdString() << ": " << why;
        EXPECT_TRUE(ShowsSomething(twice, &why)) << name.toStdString() << "@2x: " << why;
        // The window loads them as icons by their colon name; the first size is the normal one.
        const QIcon icon(":" + name + ".png");
        // first() must not be called on an empty list, so the test stops here if the icon offers
        // no size.
        ASSERT_FALSE(icon.availableSizes().isEmpty()) << name.toStdString();
        EXPECT_EQ(icon.availableSizes().first(), size) << name.toStdString();
        loaded.emplace_back(name, normal);
        loaded.emplace_back(name + "@2x", twice);
    }
    // Compares each pair once, which finds a picture saved under two names, such as the same
    // drawing for radio_button_on and radio_button_off. With 88 names there are 176 images and
    // 15400 pairs; images of different sizes differ at once.
    for (size_t i = 0; i < loaded.size(); ++i)
        for (size_t j = i + 1; j < loaded.size(); ++j)
            EXPECT_NE(loaded[i].second, loaded[j].second)
                << loaded[i].first.toStdString() << " equals " << loaded[j].first.toStdString();
}

TEST(WindowImages, TheResourceAndTheSizeTableHoldExactlyTheseImages)
{
    QSet<QString> expected;
    for (const auto& [name, size] : WindowImages()) {
        expected.insert(name + ".png");
        expected.insert(name + "@2x.png");
    }
    QSet<QString> inResource;
    // Lists only PNG files directly under the root of the resource; files in subfolders or of
    // other types are not compared.
    for (const QString& file : QDir(":/").entryList({"*.png"}, QDir::Files))
        inResource.insert(file);
    // Comparing sets catches both a missing file and one that nobody listed.
    EXPECT_EQ(inResource, expected);

    QFile table(WINDOW_IMAGE_TABLE);
    ASSERT_TRUE(table.open(QIODevice::ReadOnly | QIODevice::Text));
    std::map<QString, QSize> listed;
    while (!table.atEnd()) {
        // readLine keeps the line end, so trimming is what makes a blank line empty.
        const QString line = QString::fromUtf8(table.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(f.size(), 3) << line.toStdString();
        // The line "folder 20 20" becomes the entry folder with size 20 by 20. Fields after the
        // third are ignored, a repeated name keeps its last size, and a size that is not a number
        // reads as 0, which then fails the comparison below.
        listed[f[0]] = QSize(f[1].toInt(), f[2].toInt());
    }
    EXPECT_EQ(listed, WindowImages());
}

}
