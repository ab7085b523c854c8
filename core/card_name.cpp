#include "core/card_name.h"

namespace {

QChar FoldAscii(QChar character) {
    // Letters outside A to Z stay as they are, so "É" and "é" remain different.
    const char16_t code = character.unicode();
    return (code >= u'A' && code <= u'Z') ? QChar(char16_t(code - u'A' + u'a')) : character;
}

} // namespace

bool SameCardName(const QString& first, const QString& second) {
    if (first.size() != second.size())
        return false;
    for (qsizetype i = 0; i < first.size(); ++i) {
        if (FoldAscii(first[i]) != FoldAscii(second[i]))
            return false;
    }
    return true;
}

QString FoldedCardName(const QString& name) {
    QString folded = name;
    for (QChar& character : folded)
        character = FoldAscii(character);
    return folded;
}

bool IsCardFileName(const QString& name) {
    if (name.isEmpty() || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar character : name) {
        if (character.unicode() < 0x20 || QStringView(u":?\"*<>|\\/").contains(character))
            return false;
    }
    return true;
}
