#include "cli/options.h"

#include "core/ui_strings.h"

namespace {

const QStringList kCommandsWithoutArguments = {
    QStringLiteral("languages"), QStringLiteral("list"),  QStringLiteral("versions"), QStringLiteral("cache"),
    QStringLiteral("cards"),     QStringLiteral("eject"), QStringLiteral("log")};

QString Text(const char* key, const QString& value) {
    return LookupText(key).arg(value);
}

// The member of options that an option with a value fills, or none.
QString* ValueOption(const QString& name, CCommandLineOptions& options) {
    if (name == QLatin1String("--server"))
        return &options.server;
    if (name == QLatin1String("--user"))
        return &options.user;
    if (name == QLatin1String("--password-file"))
        return &options.passwordFile;
    if (name == QLatin1String("--sn"))
        return &options.serialNumber;
    if (name == QLatin1String("--lang"))
        return &options.language;
    if (name == QLatin1String("--card"))
        return &options.card;
    if (name == QLatin1String("--cards"))
        return &options.cards;
    return nullptr;
}

// The member of options that an option without a value sets, or none.
bool* FlagOption(const QString& name, CCommandLineOptions& options) {
    if (name == QLatin1String("--help"))
        return &options.help;
    if (name == QLatin1String("--version"))
        return &options.version;
    if (name == QLatin1String("--json"))
        return &options.json;
    if (name == QLatin1String("--clear"))
        return &options.clear;
    if (name == QLatin1String("--repair"))
        return &options.repair;
    if (name == QLatin1String("--eject"))
        return &options.eject;
    if (name == QLatin1String("--timings"))
        return &options.timings;
    return nullptr;
}

bool IsServerAddress(const QString& address) {
    return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Each card of several has its own serial number (and perhaps language); a --sn or --lang before the first
// --card is for every card that names none.
bool CheckCardGroups(CCommandLineOptions& options, const CCardGroup& forEvery, QString& error) {
    if (!options.cards.isEmpty()) {
        if (options.cards != QLatin1String(kAutomaticCard)) {
            error = Text("cli_cardsauto", options.cards);
            return false;
        }
        if (!options.cardGroups.isEmpty() || !forEvery.serialNumber.isEmpty() ||
            !forEvery.language.isEmpty()) {
            error = LookupText("cli_cardsalone");
            return false;
        }
    }
    if (!UpdatesSeveralCards(options))
        return true;
    if (options.command != QLatin1String("update")) {
        error = LookupText("cli_severalcardsupdate");
        return false;
    }
    for (CCardGroup& group : options.cardGroups) {
        if (group.card == QLatin1String(kAutomaticCard)) {
            error = LookupText("cli_autoamongcards");
            return false;
        }
        if (group.serialNumber.isEmpty())
            group.serialNumber = forEvery.serialNumber;
        if (group.language.isEmpty())
            group.language = forEvery.language;
        if (group.serialNumber.isEmpty()) {
            error = Text("cli_cardneedssn", group.card);
            return false;
        }
    }
    return true;
}

bool CheckCommand(const CCommandLineOptions& options, QString& error) {
    if (options.command.isEmpty()) {
        error = LookupText("cli_nocommand");
        return false;
    }
    const bool known =
        kCommandsWithoutArguments.contains(options.command) || options.command == QLatin1String("update") ||
        options.command == QLatin1String("check") || options.command == QLatin1String("delete");
    if (!known) {
        error = Text("cli_badcommand", options.command);
        return false;
    }
    if (kCommandsWithoutArguments.contains(options.command) && !options.arguments.isEmpty()) {
        error = Text("cli_noarguments", options.command);
        return false;
    }
    if (options.command == QLatin1String("delete") && options.arguments.isEmpty()) {
        error = Text("cli_needsarguments", options.command);
        return false;
    }
    if (options.clear && options.command != QLatin1String("cache")) {
        error = LookupText("cli_clearonlycache");
        return false;
    }
    if (options.repair && options.command != QLatin1String("check")) {
        error = LookupText("cli_repaironlycheck");
        return false;
    }
    if (options.eject && (!CommandNeedsCard(options.command) || options.command == QLatin1String("eject"))) {
        error = LookupText("cli_ejectonlycard");
        return false;
    }
    return true;
}

} // namespace

bool ParseCommandLine(const QStringList& arguments, CCommandLineOptions& options, QString& error) {
    bool optionsEnded = false;
    CCardGroup forEvery; // the --sn and --lang before the first --card
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1String("--"))) {
            if (argument == QLatin1String("-h") && !optionsEnded) {
                options.help = true;
            } else if (options.command.isEmpty()) {
                options.command = argument;
            } else {
                options.arguments << argument;
            }
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (bool* flag = FlagOption(name, options)) {
            if (equals >= 0) {
                error = Text("cli_badoption", argument);
                return false;
            }
            *flag = true;
            continue;
        }
        QString* value = ValueOption(name, options);
        if (!value) {
            error = Text("cli_badoption", argument);
            return false;
        }
        if (equals >= 0) {
            *value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            *value = arguments[++i];
        } else {
            error = Text("cli_missingvalue", name);
            return false;
        }
        if (value->isEmpty()) {
            error = Text("cli_missingvalue", name);
            return false;
        }
        CCardGroup& group = options.cardGroups.isEmpty() ? forEvery : options.cardGroups.last();
        if (value == &options.card)
            options.cardGroups.append({*value, {}, {}});
        else if (value == &options.serialNumber)
            group.serialNumber = *value;
        else if (value == &options.language)
            group.language = *value;
    }
    if (options.help || options.version)
        return true;
    if (!options.server.isEmpty() && !IsServerAddress(options.server)) {
        error = Text("cli_badserver", options.server);
        return false;
    }
    return CheckCommand(options, error) && CheckCardGroups(options, forEvery, error);
}

bool UpdatesSeveralCards(const CCommandLineOptions& options) {
    return options.cardGroups.size() > 1 || !options.cards.isEmpty();
}

int WorstExitStatus(int first, int second) {
    const auto rank = [](int status) {
        switch (status) {
        case kExitDone:
            return 0;
        case kExitEntryFailed:
            return 1;
        case kExitLoginRefused:
            return 2;
        case kExitServerFailed:
            return 3;
        default:
            return 4; // bad usage, or a status no card ends with
        }
    };
    return rank(second) > rank(first) ? second : first;
}

bool CommandNeedsCard(const QString& command) {
    return command == QLatin1String("eject") ||
           (command != QLatin1String("languages") && CommandNeedsServer(command));
}

bool CommandNeedsServer(const QString& command) {
    return command != QLatin1String("cache") && command != QLatin1String("cards") &&
           command != QLatin1String("eject") && command != QLatin1String("log");
}
