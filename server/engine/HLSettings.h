#pragma once

#include "server/engine/PrismhostSettings.h"

#include <QBitArray>
#include <QPoint>
#include <QSize>
#include <QString>

// The render server's store: the base's statistics and notice keys plus where and how pictures are
// saved, the window's placement, the favourite render sizes, the quality and the tutorial state.
// Construction migrates the keys of older releases.
class HLSettings : public PrismhostSettings
{
public:
    HLSettings();

    // The stored folder, or the user's pictures folder with a trailing "/".
    QString GetImageDirectory();
    void SetImageDirectory(const QString& folder);
    QString GetImageSavePrefix();
    void SetImageSavePrefix(const QString& prefix);
    int GetImageSaveCount();
    // Stores the current count + 1.
    void IncrementImageSaveCount();
    // For a start that finds the stored count out of range (SessionStartup::HoldStoredPictureCount).
    void SetImageSaveCount(int count);
    QString GetImageSaveExtension();
    void SetImageSaveExtension(const QString& extension);
    bool GetImageSaveAlpha();
    void SetImageSaveAlpha(bool alpha);
    QString GetLastSavedImagePath();
    void SetLastSavedImagePath(const QString& path);
    int GetQualitySelection();
    void SetQualitySelection(int selection);
    bool GetPinWindow();
    void SetPinWindow(bool pin);
    QBitArray GetTutorialStateName();
    void SetTutorialStateName(const QBitArray& state);
    bool GetWindowIsFullscreen();
    void SetWindowIsFullscreen(bool fullscreen);
    QPoint GetWindowPosition();
    void SetWindowPosition(const QPoint& position);
    int GetWindowScreenIndex();
    void SetWindowScreenIndex(int index);
    QSize GetWindowSize();
    void SetWindowSize(const QSize& size);
    // Index 0-2; any other index reads an invalid size (-1 x -1) and writes nothing.
    QSize GetWindowSizeFav(int index);
    void SetWindowSizeFav(const QSize& size, int index);
};
