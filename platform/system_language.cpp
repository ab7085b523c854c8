/*
 * Turns the locale variables of the environment into an ordered list of names, keeping encoding
 * suffixes and duplicates: LANG=de_DE.UTF-8 with LANGUAGE=de::en gives de, en, de_DE.UTF-8.
 */
#include "platform/system_language.h"

#include <QByteArray>
#include <QString>

QStringList PreferredLocaleNames() {
    QString locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = QString::fromLatin1(qgetenv(variable));
        if (!locale.isEmpty())
            break;
    }
    QStringList names;
    if (locale.isEmpty() || locale == QLatin1String("C") || locale.startsWith(QLatin1String("C.")) ||
        locale == QLatin1String("POSIX"))
        return names;
    names = QString::fromLatin1(qgetenv("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    names.append(locale);
    return names;
}
