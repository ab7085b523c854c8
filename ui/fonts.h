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

// The pages' heading font: the UI language's face (below; which also has Latin letters), else the Chinese UI
// face, of height 22.
QFont PageHeadingFont();

// The faces that draw the Han characters of a UI language (a code such as "jp") in that language's own forms:
// Chinese, Japanese and Korean share most characters but write many of them differently, and a face draws
// the forms of the one language it is made for. Empty for the languages without Han characters, which any
// face draws.
QStringList FacesOfUiLanguage(const QString& uiLanguage);

// Puts the faces of the UI language (g_uiLang) behind the application font's own, so that every widget draws
// that language's characters in its own forms, and its Latin letters as before. Called once, when start-up
// has loaded the UI strings and before any text is laid out: Qt keeps the fallback faces it finds first for a
// face and size.
void UseFacesOfUiLanguage();
