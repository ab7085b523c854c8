#pragma once

#include <QString>

// path without the separators it ends with; the root "/" stays as it is.
inline QString WithoutTrailingSeparators(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
