#pragma once

#include <QString>

// The system's language identifier (the numeric language ids the update server and the string files were
// designed around: 1031 German (Germany), 1041 Japanese, ...) read from the locale: LC_ALL, then LC_MESSAGES,
// then LANG. 0 when the locale names no language we know.
int SystemLanguageId();

// The identifier of a locale name such as "de_DE.UTF-8" or "zh_CN"; 0 when it is not in our table.
int LanguageIdForLocale(const QString& localeName);
