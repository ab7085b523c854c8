#pragma once

#include <QString>

// Names from outside (archive item paths, package member names, file names and brand paths from the
// server, version texts) become paths only through these, so there is one rule to read and to test: a
// name is safe when it is not empty, is relative, has no ".." component and no zero character (where the
// system would end the path); '/' and '\' both count as separators.

bool IsSafeRelativeName(const QString& name);

// Whether name is a safe name of one entry: a safe relative name with no separator in it. A version text
// names one folder below its brand's: "V1/V2" or "./V3" would put the version (and its marker) one level
// further down, where no lookup of the version finds it.
bool IsSafeSingleName(const QString& name);

// base + '/' + name with every '\' turned into '/', or empty when the name is not safe. A trailing '/' on
// base does not matter.
QString JoinSafely(const QString& base, const QString& name);
