#pragma once

#include <QString>

// Names from outside (archive item paths, package member names, file names and brand paths from the
// server, version texts) become paths only through these, so there is one rule to read and to test: a
// name is safe when it is not empty, is relative, has no ".." component and no zero character (where the
// system would end the path); '/' and '\' both count as separators.

bool IsSafeRelativeName(const QString& name);

// base + '/' + name with every '\' turned into '/', or empty when the name is not safe. A trailing '/' on
// base does not matter.
QString JoinSafely(const QString& base, const QString& name);
