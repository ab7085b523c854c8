#pragma once

#include <QString>

// Cards carry FAT file systems, which match names without regard to letter case. A card root may also lie on
// a file system that tells case apart (a copy of a card, the demo, the tests), so every lookup of a name on
// the card folds letter case itself (ASCII only, as FAT does for the names we meet) instead of relying on the
// file system.

// Whether two names on the card name the same entry: equal but for ASCII letter case.
bool SameCardName(const QString& first, const QString& second);

// The name with ASCII letters in lower case: equal for exactly the names that SameCardName takes as one.
QString FoldedCardName(const QString& name);

// Whether a FAT or exFAT file system takes name as the name of a file or folder: none of : ? " * < > | \ /
// or a control character in it, and no dot or blank at its end (the file systems drop those, so the scanner
// would find the file under another name, or two files under one). The card's own driver may accept such a
// name on some systems; the card would still carry a name the scanner cannot use.
bool IsCardFileName(const QString& name);
