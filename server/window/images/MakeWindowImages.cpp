// Draws every image of the server window at its normal and its double size, writes the resource
// list that compiles them into the window, and a contact sheet of all of them for review.
// Usage: MakeWindowImages <table> <output folder>

#include "WindowArt.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>
#include <vector>

// Qt's platform plugin keeps its screen objects until the process ends; under the sanitizer
// build they would fail the image step.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its exact name at run time, hence the C linkage.
    // Each `leak:` line drops reports whose stack passes through a matching module.
    return "leak:libQt5Core.so\nleak:libQt5Gui.so\nleak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace {

// One row of the table. `size` is the normal size; the double-size image is derived from it.
struct Entry
{
    QString name;
    QSize size;
};

// Appends the rows to `entries` in file order and stops at the first malformed line, so on false
// the vector may already hold the rows before it.
bool ReadTable(const QString& path, std::vector<Entry>& entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "MakeWindowImages: cannot read %s\n", qPrintable(path));
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Skipped lines have already been counted, so the number in an error message matches what
        // an editor shows.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        bool okW = false, okH = false;
        // With fewer than three fields both flags stay false, so a short line ends in the same
        // error as a non-numeric size. Fields after the third are ignored.
        const int w = fields.size() >= 3 ? fields[1].toInt(&okW) : 0;
        const int h = fields.size() >= 3 ? fields[2].toInt(&okH) : 0;
        if (!okW || !okH || w <= 0 || h <= 0) {
            std::fprintf(stderr, "MakeWindowImages: %s:%d: expected a name, a width and a height\n",
                         qPrintable(path), lineNumber);
            return false;
        }
        entries.push_back({fields[0], QSize(w, h)});
    }
    return true;
}

// The painter is scaled, not the size passed to the drawing. A 24x24 entry at scale 2 gives a
// 48x48 pixel image, yet the drawing still works in 24x24 units and its strokes double in width.
QImage Render(const Entry& entry, int scale)
{
    QImage image(entry.size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    DrawWindowImage(entry.name, painter, QSizeF(entry.size));
    // Ends painting before the image is handed back, so no painter is still active on it.
    painter.end();
    return image;
}

// All images at double size on a neutral grey that shows white and dark glyphs alike.
QImage ContactSheet(const std::vector<Entry>& entries, const QString& folder)
{
    const int width = 1200, pad = 10, labelHeight = 14;
    int x = pad, y = pad, rowHeight = 0;
    std::vector<QPoint> places;
    // The first pass only assigns places, because the sheet's height is known once the last row is
    // filled. For 24x24 entries a cell is 150 wide, so x runs 10, 170 and so on to 970; the eighth
    // would start at 1130 and pass 1190, so it wraps to y = 10 + 62 + 10 = 82.
    for (const Entry& e : entries) {
        const QSize s = e.size * 2;
        const int cellW = std::max(s.width(), 150);
        if (x + cellW > width - pad) {
            x = pad;
            y += rowHeight + pad;
            rowHeight = 0;
        }
        places.push_back(QPoint(x, y));
        x += cellW + pad;
        rowHeight = std::max(rowHeight, s.height() + labelHeight);
    }
    QImage sheet(width, y + rowHeight + pad, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(128, 128, 128));
    QPainter painter(&sheet);
    QFont font("DejaVu Sans");
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Reads the saved double-size files back instead of rendering again, so the sheet shows
        // what is on disk. The images must therefore be written before this runs.
        const QImage image(folder + "/" + entries[i].name + "@2x.png");
        painter.drawImage(places[i], image);
        painter.drawText(QPoint(places[i].x(), places[i].y() + image.height() + 11), entries[i].name);
    }
    painter.end();
    return sheet;
}

}

int main(int argc, char** argv)
{
    // Has to exist before fonts are used. It also removes Qt's own options from `argc`, which is
    // why the argument count is checked afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: MakeWindowImages <table> <output folder>\n");
        return 2;
    }
    std::vector<Entry> entries;
    if (!ReadTable(QString::fromLocal8Bit(argv[1]), entries))
        return 1;
    const QString folder = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(folder);
    QString qrc;
    QTextStream list(&qrc);
    list << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const Entry& e : entries) {
        // Render ignores the result of DrawWindowImage, so an unknown name has to be stopped here
        // or it would be saved as a blank image.
        if (!HasWindowImage(e.name)) {
            std::fprintf(stderr, "MakeWindowImages: no drawing for \"%s\"\n", qPrintable(e.name));
            return 1;
        }
        for (int scale : {1, 2}) {
            const QString file = e.name + (scale == 2 ? "@2x.png" : ".png");
            if (!Render(e, scale).save(folder + "/" + file, "PNG")) {
                std::fprintf(stderr, "MakeWindowImages: cannot write %s\n", qPrintable(file));
                return 1;
            }
            // The resource compiler resolves these paths relative to the list, which is saved in
            // the same folder, so bare file names are enough.
            list << "  <file>" << file << "</file>\n";
        }
    }
    list << "</qresource>\n</RCC>\n";
    list.flush();
    // The list is written last, so a failed run leaves no list that names missing files.
    QFile out(folder + "/window_images.qrc");
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(qrc.toUtf8()) < 0) {
        std::fprintf(stderr, "MakeWindowImages: cannot write the resource list\n");
        return 1;
    }
    out.close();
    // A failure here still returns 1, although the images and the list are already in place.
    if (!ContactSheet(entries, folder).save(folder + "/contact_sheet.png", "PNG")) {
        std::fprintf(stderr, "MakeWindowImages: cannot write the contact sheet\n");
        return 1;
    }
    return 0;
}
