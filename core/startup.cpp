/*
 * Decides from the command line whether the program goes on or ends at once, looks for 7-Zip at
 * fixed paths, and hands out texts by number. The search leaves its results in the globals
 * g_7zExePath and g_7zDllPath; the other two functions depend on their arguments alone.
 */
#include "core/startup.h"

#include "core/globals.h"

#include <QFile>
#include <QFileInfo>

CommandLineAction ClassifyCommandLine(const QStringList& arguments) {
    static const char* const kEndAtOnce[] = {"register", "regserver", "unregister", "unregserver"};
    // Index 0 holds the program itself, so the scan begins at 1. Exactly one leading character is
    // cut: "/RegServer" matches, while "--regserver" leaves "-regserver" and does not.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1Char('/')))
            continue;
        const QString switchName = argument.mid(1);
        for (const char* name : kEndAtOnce) {
            if (switchName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return CommandLineAction::EndAtOnce;
        }
    }
    return CommandLineAction::Start;
}

void Locate7Zip() {
    const auto firstExisting = [](std::initializer_list<const char*> candidates) {
        for (const char* candidate : candidates) {
            const QString path = QString::fromLatin1(candidate);
            if (QFileInfo(path).isFile())
                return path;
        }
        return QString();
    };
    g_7zExePath = firstExisting({"/usr/bin/7z", "/usr/lib/p7zip/7z"});
    g_7zDllPath = firstExisting({"/usr/lib/p7zip/7z.so"});
}

QString StringTableText(int id) {
    switch (id) {
    case kSocketInitFailedText:
        return QStringLiteral("The network library libcurl could not be initialised.");
    default:
        return QString();
    }
}
