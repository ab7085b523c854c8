#include "core/language.h"

#include "platform/system_language.h"

#include <QFile>
#include <QFileInfo>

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

QString SystemLanguageCode() {
    return LanguageCodeForId(SystemLanguageId());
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
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace

bool WriteCardLanguage(const QString& folder, const QString& code) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    if (!WriteWholeFile(folder + QStringLiteral("lang.dat"), code.toUtf8().left(256)))
        return false;
    return WriteWholeFile(folder + QStringLiteral("lang"), CardLanguageName(code).toUtf8());
}
