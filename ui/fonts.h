#pragma once

#include <QFont>
#include <QStringList>

// A font of the first available face in families whose line (cell) height is at most cellHeight pixels,
// which is how the program's font heights are meant: the whole cell, not the size of the letters.
QFont FontOfCellHeight(const QStringList& families, int cellHeight, QFont::Weight weight = QFont::Normal);

// The navigation bar's font: "Arial" of height 20, or the nearest sans-serif face.
QFont NavigationFont();

// The face of the captions that the owner-drawn buttons draw, at a given cell height, bold.
QFont ButtonCaptionFont(int cellHeight);

// The pages' heading font: the Chinese UI face (which also has Latin letters) of height 22.
QFont PageHeadingFont();
