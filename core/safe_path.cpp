#include "core/safe_path.h"

#include <QRegularExpression>
#include <QStringList>

bool IsSafeRelativeName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    // The system ends a path at the first zero character: "..<zero>x" would pass the test below as a plain
    // component, yet reach the parent folder.
    if (name.contains(QChar(0)))
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList components = name.split(separators);
    for (const QString& component : components) {
        if (component == QLatin1String(".."))
            return false;
    }
    // Only separators and dots ("./", ".") name the base itself, not something below it.
    for (const QString& component : components) {
        if (!component.isEmpty() && component != QLatin1String("."))
            return true;
    }
    return false;
}

QString JoinSafely(const QString& base, const QString& name) {
    if (!IsSafeRelativeName(name))
        return QString();
    QString joined = base;
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    QString relative = name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return joined + relative;
}

bool IsSafeSingleName(const QString& name) {
    return IsSafeRelativeName(name) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && name != QLatin1String(".");
}
