/*
 * Chooses the user interface language and writes the card's language files. The choice takes the
 * setting first, then the preferred locales in their order, then English; one table both maps a
 * locale's language part to a code and decides which settings are accepted. The card side does not
 * use that table: it has its own upper-case codes and names.
 */
#include "core/language.h"

#include "core/settings.h"
#include "platform/system_language.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QString LanguageCodeForId(int languageId) {
    switch (languageId) {
    case 1031:
        return QStringLiteral("de");
    case 1041:
        return QStringLiteral("jp");
    case 1042:
        return QStringLiteral("kr");
    case 1049:
        return QStringLiteral("ru");
    case 2052:
        return QStringLiteral("cn");
    default:
        return QStringLiteral("en");
    }
}

namespace {

// The languages the program has strings for, by the language part of a locale.
constexpr struct {
    // The lower-case language part of a locale; the code differs from it for "ja", "ko" and "zh".
    const char* language;
    const char* code;
} kUiLanguages[] = {
    {"en", "en"}, {"de", "de"}, {"ja", "jp"}, {"ko", "kr"}, {"ru", "ru"}, {"fr", "fr"},
    {"es", "es"}, {"it", "it"}, {"pt", "pt"}, {"pl", "pl"}, {"tr", "tr"}, {"zh", "cn"},
};

bool IsUiLanguageCode(const QString& code) {
    for (const auto& language : kUiLanguages) {
        // The match is exact: a setting of "DE" is not taken, and the locales decide.
        if (code == QLatin1String(language.code))
            return true;
    }
    return false;
}

} // namespace

QString LanguageCodeForLocale(const QString& localeName) {
    // "zh_Hans_CN.UTF-8@x" -> "zh", "Hans", "CN"
    QString name = localeName;
    for (const QChar stop : {QLatin1Char('.'), QLatin1Char('@')}) {
        if (const qsizetype at = name.indexOf(stop); at >= 0)
            name.truncate(at);
    }
    // An empty name still splits into one empty part, so first() has an element to return; it
    // matches no entry.
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[_-]")));
    const QString language = parts.first().toLower();
    if (language == QLatin1String("zh")) {
        const bool simplified = parts.contains(QLatin1String("CN"), Qt::CaseInsensitive) ||
                                parts.contains(QLatin1String("SG"), Qt::CaseInsensitive) ||
                                parts.contains(QLatin1String("Hans"), Qt::CaseInsensitive);
        // "zh_TW" or a bare "zh" gives empty, which lets SystemLanguageCode try the next preferred
        // locale.
        return simplified ? QStringLiteral("cn") : QString();
    }
    for (const auto& entry : kUiLanguages) {
        if (language == QLatin1String(entry.language))
            return QString::fromLatin1(entry.code);
    }
    return QString();
}

QString SystemLanguageCode() {
    // The setting names a file to load: only the codes of the shipped languages are taken.
    if (const QString chosen = UiLanguageSetting(); IsUiLanguageCode(chosen))
        return chosen;
    for (const QString& locale : PreferredLocaleNames()) {
        if (const QString code = LanguageCodeForLocale(locale); !code.isEmpty())
            return code;
    }
    return QStringLiteral("en");
}

QString CardLanguageName(const QString& code) {
    static const struct {
        const char* code;
        const char* name;
    } kNames[] = {
        {"CN", "Chinese"}, {"EN", "English"},     {"RU", "Russian"},    {"JP", "Japanese"},
        {"ES", "Spanish"}, {"DE", "German"},      {"FR", "French"},     {"AB", "Arabic"},
        {"KR", "Korean"},  {"TH", "Thai"},        {"PT", "Portuguese"}, {"PL", "Polski"},
        {"SK", "Slovak"},  {"TR", "Turkish"},     {"FA", "Farsi"},      {"MM", "Burmese"},
        {"IT", "Italian"}, {"TW", "Traditional"}, {"VN", "Vietnamese"},
    };
    for (const auto& entry : kNames) {
        if (code == QLatin1String(entry.code))
            return QString::fromLatin1(entry.name);
    }
    return QString();
}

namespace {

bool WriteWholeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncate drops the old content, so a shorter name leaves no tail of a longer one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace

bool WriteCardLanguage(const QString& folder, const QString& code) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // The limit counts UTF-8 bytes, not characters.
    if (!WriteWholeFile(folder + QStringLiteral("lang.dat"), code.toUtf8().left(256)))
        return false;
    // An unknown code is no failure: "lang" is then written empty, while "lang.dat" holds the code
    // as given.
    return WriteWholeFile(folder + QStringLiteral("lang"), CardLanguageName(code).toUtf8());
}
