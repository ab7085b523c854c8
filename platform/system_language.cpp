#include "platform/system_language.h"

#include <QByteArray>

namespace {

struct LocaleId {
    const char* locale;
    int id;
};

// Language and territory must both match: de_AT is its own language id, not German (Germany).
constexpr LocaleId kLocaleIds[] = {
    {"de_DE", 1031}, {"de_AT", 3079}, {"de_CH", 2055}, {"en_US", 1033}, {"en_GB", 2057},
    {"ja_JP", 1041}, {"ko_KR", 1042}, {"ru_RU", 1049}, {"zh_CN", 2052}, {"zh_TW", 1028},
    {"fr_FR", 1036}, {"es_ES", 3082}, {"it_IT", 1040}, {"pt_PT", 2070}, {"pt_BR", 1046},
};

} // namespace

int LanguageIdForLocale(const QString& localeName) {
    // "de_DE.UTF-8@euro" -> "de_DE"
    qsizetype end = localeName.size();
    for (QChar stop : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype at = localeName.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    const QString languageAndTerritory = localeName.left(end);
    for (const LocaleId& entry : kLocaleIds) {
        if (languageAndTerritory == QLatin1String(entry.locale))
            return entry.id;
    }
    return 0;
}

int SystemLanguageId() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty())
            return LanguageIdForLocale(QString::fromLatin1(value));
    }
    return 0;
}
