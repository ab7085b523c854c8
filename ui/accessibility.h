#pragma once

#include <QString>

// What a screen reader reads of the program comes from the accessible interfaces of its widgets. Qt's own
// interfaces fall short in a few places, and ours take their place:
// - the main window is a QDialog (start-up runs it modally), and would be announced as a dialog; it is the
//   program's main window, a frame titled with the window's caption;
// - a combo box would be named by the text it shows ("English") instead of its caption; it is named by its
//   caption (its accessible name or its buddy label) and shows its text as its value;
// - the item grid's tick cells would be empty cells; they are check boxes named after their row, which can
//   be toggled, and the header's tick box, which ticks every row, is a check box named by its caption.
// Installs them for the whole program. Call before any window is made; calling again does nothing.
void InstallAccessibleInterfaces();

// The name a screen reader reads for a control with this caption: the caption without the punctuation and
// blanks that close it (a colon, the dot of an abbreviation), which a reader would speak as part of the name.
QString AccessibleNameFromCaption(const QString& caption);
