#pragma once

#include <QSizeF>
#include <QString>

class QPainter;

// Draws the window image `name` (its file name without ".png") into the logical rectangle
// (0, 0, size) of an antialiased painter on a transparent canvas; the caller scales the painter
// for the double-size variant, so every image is pure vector drawing. False for an unknown name.
bool DrawWindowImage(const QString& name, QPainter& painter, const QSizeF& size);

// Whether there is a drawing for `name`.
bool HasWindowImage(const QString& name);
