#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The exit statuses of zelka-update, which scripts test. An update of several cards ends with the worst of
// its cards' (WorstExitStatus).
enum ExitStatus : int {
    kExitDone = 0,         // everything done
    kExitEntryFailed = 1,  // some entry failed, where the desktop program would ask to retry
    kExitBadUsage = 2,     // the command line cannot be used
    kExitLoginRefused = 3, // the server refused the login
    kExitServerFailed = 4, // the server could not be reached, or its answer could not be read
};

// Of two exit statuses the one that tells more of what went wrong: bad usage (the run was not what was asked
// for), then a server that could not be reached or read, then a refused login, then a failed entry, then
// done.
int WorstExitStatus(int first, int second);

// One card of an update of several: its folder, and the serial number and package language it is for.
struct CCardGroup {
    QString card;
    QString serialNumber;
    QString language;
};

// The command line of zelka-update, as given (nothing here is checked against the file system or the
// server).
struct CCommandLineOptions {
    bool help = false;
    bool version = false;
    bool json = false;
    bool clear = false;   // cache --clear
    bool repair = false;  // check --repair
    bool eject = false;   // hand the card back after the command
    bool timings = false; // update: where each row's time went
    QString server;
    QString user;
    QString passwordFile; // empty: the password comes from ZELKA_PASSWORD
    QString serialNumber;
    QString language;
    QString card; // a folder, or "auto": the one removable card there is
    // Every --card in order, each with the --sn and --lang that follow it (or else those given before the
    // first --card). More than one: an update of several cards.
    QVector<CCardGroup> cardGroups;
    QString cards; // --cards auto: every card found, each for the update it had last
    QString command;
    QStringList arguments; // the command's own
};

// Reads arguments (arguments[0] is the program). Options may stand anywhere, as "--name value" or
// "--name=value"; "--" ends them. False, with the message for the user, when the line is not usable.
bool ParseCommandLine(const QStringList& arguments, CCommandLineOptions& options, QString& error);

// Whether the line asks for an update of several cards at once (several --card, or --cards).
bool UpdatesSeveralCards(const CCommandLineOptions& options);

// Whether the command works on a card, and so needs --card.
bool CommandNeedsCard(const QString& command);

// The --card value that asks for the one card that is in.
inline constexpr const char* kAutomaticCard = "auto";

// Whether the command talks to the update server, and so needs the account.
bool CommandNeedsServer(const QString& command);
