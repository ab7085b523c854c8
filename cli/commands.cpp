#include "cli/commands.h"

#include "cli/command_link.h"
#include "cli/options.h"
#include "cli/output.h"
#include "core/build_info.h"
#include "core/globals.h"
#include "core/language.h"
#include "core/program_folder.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/activity_log.h"
#include "engine/card_finder.h"
#include "engine/card_manifest.h"
#include "engine/card_store.h"
#include "engine/catalogue_refresh.h"
#include "engine/last_update.h"
#include "engine/package_cache.h"
#include "engine/update_task.h"
#include "engine/version_manager.h"
#include "install/file_operations.h"
#include "platform/process.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"
#include "server/curl_setup.h"
#include "server/http_transport.h"
#include "server/login_calls.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool Stopping() {
    return g_stopRequested.load() != 0;
}

// Runs an engine task on a worker of its own and waits for its end, as the desktop program's pages do: the
// task runs under a control of its own, which a stop signal reaches.
void RunTask(std::function<void()> task) {
    CWorker worker;
    worker.Start(std::move(task));
    worker.Join();
}

QString Text(const char* key, const QString& first) {
    return LookupText(key).arg(first);
}

QString Text(const char* key, const QString& first, const QString& second) {
    return LookupText(key).arg(first, second);
}

void WriteToStandardOutput(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

QString NewestVersion(const QVector<CPackageVersion>& versions) {
    return versions.isEmpty() ? QString() : versions.first().m_version;
}

// How often a read that waits for its source looks at the stop: a pipe or a terminal that nobody writes to
// cannot be waited for together with a stop request.
constexpr int kReadPollMilliseconds = 100;

// The first line of the file ('-': standard input), without its line end. The source may be a pipe or a
// terminal that never writes: the wait for it ends with a stop (false).
bool ReadFirstLine(const QString& path, QString& line) {
    const bool fromStandardInput = path == QLatin1String("-");
    // Opened without waiting: a named pipe's open would wait for a writer, past any stop.
    const int descriptor = fromStandardInput
                               ? STDIN_FILENO
                               : open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    QByteArray bytes;
    bool whole = true;
    for (;;) {
        pollfd source{descriptor, POLLIN, 0};
        const int ready = poll(&source, 1, kReadPollMilliseconds);
        if (Stopping() || (ready < 0 && errno != EINTR)) {
            whole = false;
            break;
        }
        if (ready <= 0)
            continue;
        // Byte by byte, so that standard input keeps what follows the line for whoever reads it next.
        char byte = 0;
        const ssize_t count = ::read(descriptor, &byte, 1);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count < 0) {
            whole = false;
            break;
        }
        if (count == 0 || byte == '\n')
            break;
        bytes.append(byte);
    }
    if (!fromStandardInput)
        close(descriptor);
    if (!whole)
        return false;
    while (bytes.endsWith('\r'))
        bytes.chop(1);
    line = QString::fromUtf8(bytes);
    return true;
}

// Puts the terminal of standard input back as it was however the read of the password ends: a Ctrl-C comes
// as the stop, which ends the read.
struct CTerminalEcho {
    termios saved{};
    bool changed = false;
    CTerminalEcho() {
        if (tcgetattr(STDIN_FILENO, &saved) != 0)
            return;
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        changed = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~CTerminalEcho() {
        // What was typed after the line stays for whoever reads standard input next.
        if (changed)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    CTerminalEcho(const CTerminalEcho&) = delete;
    CTerminalEcho& operator=(const CTerminalEcho&) = delete;
};

// Asks for the password at the terminal of standard input, without showing what is typed. The prompt goes
// to the terminal itself, so that standard error (JSON lines, say) stays as it is.
bool AskPassword(QString& password) {
    const int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    const int promptOutput = terminal >= 0 ? terminal : STDERR_FILENO;
    const QByteArray prompt = (LookupText("cli_passwordprompt") + QLatin1Char(' ')).toUtf8();
    bool read = false;
    {
        const CTerminalEcho echoOff;
        (void)WriteAll(promptOutput, prompt.constData(), prompt.size());
        read = ReadFirstLine(QStringLiteral("-"), password);
    }
    // The line end typed was not shown either.
    (void)WriteAll(promptOutput, "\n", 1);
    if (terminal >= 0)
        close(terminal);
    return read;
}

// One row of the update grid, with what the front end needs to report it.
struct CUpdateEntry {
    const char* kind;
    QString name;
    QString path;
    QStringList versions; // the server's, newest first
    QStringList choices;  // the labels of the version column, in the same order
    bool needsUpdate = false;
};

template <class Entry> CUpdateEntry UpdateEntryOf(const char* kind, const Entry& entry, const QString& path) {
    CUpdateEntry row{kind, entry.m_name, path, {}, {}, entry.NeedsUpdate()};
    for (const CPackageVersion& version : entry.m_serverVersions)
        row.versions << version.m_version;
    entry.VersionChoices(row.choices);
    return row;
}

// The rows as the expert page shows them: the common packages, then the brands.
QVector<CUpdateEntry> UpdateEntries(const CCatalogue& product) {
    QVector<CUpdateEntry> entries;
    for (const CCommonPackage& package : product.m_packages)
        entries.append(UpdateEntryOf("package", package, QString()));
    for (const CBrand& brand : product.m_brands)
        entries.append(UpdateEntryOf("brand", brand, brand.m_path));
    return entries;
}

// One brand version of the card and what checking it came to.
struct CCheckedVersion {
    CCardVersion version;
    CVersionCheck check;
};

bool AnyDamaged(const QList<CCheckedVersion>& checked) {
    for (const CCheckedVersion& one : checked) {
        if (one.check.Damaged())
            return true;
    }
    return false;
}

const char* CheckStateKey(CVersionCheck::State state) {
    switch (state) {
    case CVersionCheck::State::Sound:
        return "cli_checksound";
    case CVersionCheck::State::Damaged:
        return "cli_checkdamaged";
    case CVersionCheck::State::NotCheckable:
        return "cli_checknotcheckable";
    case CVersionCheck::State::ManifestUnreadable:
        return "cli_checkunreadable";
    }
    return "cli_checknotcheckable";
}

const char* CheckStateName(CVersionCheck::State state) {
    switch (state) {
    case CVersionCheck::State::Sound:
        return "sound";
    case CVersionCheck::State::Damaged:
        return "damaged";
    case CVersionCheck::State::NotCheckable:
        return "notcheckable";
    case CVersionCheck::State::ManifestUnreadable:
        return "unreadable";
    }
    return "notcheckable";
}

bool SameBrandPath(const QString& first, const QString& second) {
    QString one = first;
    QString other = second;
    one.replace(QLatin1Char('\\'), QLatin1Char('/'));
    other.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return SameCardName(one, other);
}

struct CCardRun;

class CCommandRun {
public:
    CCommandRun(const CCommandLineOptions& options, COutput& output) : m_options(options), m_output(output) {}

    int Run();

private:
    int Fail(int status, const QString& message);
    int SetUpCard();
    int Connect();
    int ReadPassword(QString& password);
    int LogIn(const QString& password);
    int PrepareCardUpdate(const CSession& loggedIn);
    int UpdateCards();
    int GatherCards(std::vector<std::unique_ptr<CCardRun>>& cards);
    void UpdateCard(CCardRun& card);
    void ReportCards(const std::vector<std::unique_ptr<CCardRun>>& cards);
    int ChooseSerialNumber();
    int ListSerialNumberLanguages();
    int ChoosePackageLanguage();

    int Languages();
    bool Refresh(CCommandLink& link);
    int List();
    int Update();
    int ChooseUpdateRows(const QVector<CUpdateEntry>& entries, QVector<CGridRow>& rows);
    bool Scan(CCommandLink& link);
    int Versions();
    int Delete();
    int Cache();
    int CheckCard(QList<CCheckedVersion>& checked);
    int ReportCheck(const QList<CCheckedVersion>& checked);
    int Repair(const QList<CCheckedVersion>& checked);
    int RepairInLanguage(const QList<CCheckedVersion>& damaged);
    int Cards();
    int Eject();
    int ShowLog();
    void LogCheck(const QList<CCheckedVersion>& checked) const;
    int RunCommand();

    const CCommandLineOptions& m_options;
    COutput& m_output;
    // The run's session: the login, the chosen serial number and package language, and the card.
    CSession m_session;
    QString m_languageId;
    // What an update came to, for the table of an update of several cards, which also leaves out the
    // records of the rows (their statuses were told as they came).
    bool m_recordRows = true;
    int m_rowsDone = 0;
    int m_rowsFailed = 0;
    uint64_t m_bytesWritten = 0;
    bool m_cardNotMounted = false; // --cards auto found a card that could not be mounted
};

// One card of an update of several: its own command line (its --card, --sn and --lang), its own output
// named after it, and its own run, which works on a copy of the login's session.
struct CCardRun {
    CCommandLineOptions options;
    QString root;
    QString name;
    std::unique_ptr<COutput> output;
    std::unique_ptr<CCommandRun> run;
    bool remembered = false; // --cards auto: the serial number and language are the card's own record
    bool ready = false;      // set up, and its serial number and package language chosen
    int status = kExitDone;
    double seconds = 0;
};

int CCommandRun::Fail(int status, const QString& message) {
    m_output.EndProgress();
    // A call that a stop signal cut short failed for that reason alone, which the user was told of.
    if (Stopping())
        return status;
    if (status == kExitBadUsage)
        m_output.UsageError(message);
    else
        m_output.Error(message);
    return status;
}

int CCommandRun::Run() {
    const int status = RunCommand();
    if (!m_options.eject || status != kExitDone || Stopping())
        return status;
    return Eject();
}

int CCommandRun::RunCommand() {
    if (UpdatesSeveralCards(m_options))
        return UpdateCards();
    if (m_options.command == QLatin1String("cards"))
        return Cards();
    if (m_options.command == QLatin1String("log"))
        return ShowLog();
    if (!CommandNeedsServer(m_options.command) && !CommandNeedsCard(m_options.command))
        return Cache();
    if (CommandNeedsCard(m_options.command)) {
        if (const int status = SetUpCard(); status != kExitDone)
            return status;
    }
    if (m_options.command == QLatin1String("eject"))
        return Eject();
    // The card tells by itself whether it is sound: only a repair asks the server.
    QList<CCheckedVersion> checked;
    if (m_options.command == QLatin1String("check")) {
        if (const int status = CheckCard(checked); status != kExitDone)
            return status;
        if (!m_options.repair || !AnyDamaged(checked))
            return ReportCheck(checked);
    }
    if (const int status = Connect(); status != kExitDone)
        return status;
    if (const int status = ListSerialNumberLanguages(); status != kExitDone)
        return status;
    if (m_options.command == QLatin1String("languages"))
        return Languages();
    if (const int status = ChoosePackageLanguage(); status != kExitDone)
        return status;

    if (m_options.command == QLatin1String("list"))
        return List();
    if (m_options.command == QLatin1String("update"))
        return Update();
    if (m_options.command == QLatin1String("versions"))
        return Versions();
    if (m_options.command == QLatin1String("check"))
        return Repair(checked);
    return Delete();
}

// The account, the password and the login, once for the whole run.
int CCommandRun::Connect() {
    if (m_options.user.isEmpty())
        return Fail(kExitBadUsage, LookupText("cli_nouser"));
    QString password;
    if (const int status = ReadPassword(password); status != kExitDone)
        return status;
    // Every call keeps its answer there, and an update its packages: a folder refused for safety is named.
    if (QString error; PrivateTempFolder(&error).isEmpty())
        return Fail(kExitEntryFailed, error);

    if (m_options.server.isEmpty()) {
        ChooseServerForLogin(m_session, g_uiLang);
    } else {
        QString base = m_options.server;
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        m_session.baseUrl = base;
    }
    return LogIn(password);
}

// Every version of the card, or of the brands named (by name or path), read back and compared with its
// manifest.
int CCommandRun::CheckCard(QList<CCheckedVersion>& checked) {
    // A card that another run is writing would read back half-copied: the check waits for it.
    CCommandLink lockLink(m_output, CCommandLink::RowKind::Update, m_session.cardRoot, false);
    CFolderLock cardLock;
    if (!TakeCardLock(lockLink.Link(), m_session.cardRoot, cardLock))
        return kExitEntryFailed;
    const QList<CCardVersion> versions = CardVersions(m_session.cardRoot);
    for (const QString& name : m_options.arguments) {
        bool found = false;
        for (const CCardVersion& version : versions)
            found = found || SameCardName(version.brandName, name) || SameBrandPath(version.brandPath, name);
        if (!found)
            return Fail(kExitBadUsage, Text("cli_nocardversion", name));
    }
    for (const CCardVersion& version : versions) {
        bool named = m_options.arguments.isEmpty();
        for (const QString& name : m_options.arguments)
            named = named || SameCardName(version.brandName, name) || SameBrandPath(version.brandPath, name);
        if (!named)
            continue;
        if (Stopping())
            return kExitEntryFailed;
        checked.append({version, CheckCardVersion(m_session.cardRoot, version)});
    }
    LogCheck(checked);
    return kExitDone;
}

// The files at fault of a version, by kind, in the user's words; empty for none.
QString CheckFaults(const CVersionCheck& check) {
    QStringList faults;
    const QString separator = QStringLiteral(", ");
    if (!check.missing.isEmpty())
        faults << Text("cli_checkmissing", check.missing.join(separator));
    if (!check.changed.isEmpty())
        faults << Text("cli_checkchanged", check.changed.join(separator));
    if (!check.unexpected.isEmpty())
        faults << Text("cli_checkunexpected", check.unexpected.join(separator));
    return faults.join(QStringLiteral("; "));
}

void CCommandRun::LogCheck(const QList<CCheckedVersion>& checked) const {
    const bool damaged = AnyDamaged(checked);
    CActivity activity{QStringLiteral("check"),
                       damaged ? QStringLiteral("damaged") : QStringLiteral("sound"),
                       QString(),
                       {}};
    for (const CCheckedVersion& one : checked)
        activity.rows.append({one.version.brandName, one.version.brandPath, one.version.version,
                              QString::fromLatin1(CheckStateName(one.check.state)), CheckFaults(one.check)});
    // A check needs no login: the serial number is the one the card's last update was for.
    CSession logged = m_session;
    if (logged.selectedSn.isEmpty())
        logged.selectedSn = ReadLastUpdate(m_session.cardRoot).serialNumber;
    AppendActivity(logged, activity);
}

int CCommandRun::ReportCheck(const QList<CCheckedVersion>& checked) {
    for (const CCheckedVersion& one : checked) {
        const CVersionCheck& check = one.check;
        COutputFields fields{{"name", one.version.brandName},
                             {"path", one.version.brandPath},
                             {"version", one.version.version},
                             {"state", QString::fromLatin1(CheckStateName(check.state))}};
        if (m_output.Json()) {
            fields.append({"missing", QJsonArray::fromStringList(check.missing)});
            fields.append({"changed", QJsonArray::fromStringList(check.changed)});
            fields.append({"unexpected", QJsonArray::fromStringList(check.unexpected)});
            fields.append({"text", LookupText(CheckStateKey(check.state))});
        } else {
            // One line a version: the files at fault follow the verdict, by kind.
            QStringList text{LookupText(CheckStateKey(check.state))};
            if (const QString faults = CheckFaults(check); !faults.isEmpty())
                text << faults;
            fields.append({"text", text.join(QStringLiteral("; "))});
        }
        m_output.Record(fields);
    }
    return AnyDamaged(checked) ? kExitEntryFailed : kExitDone;
}

// The damaged versions go through the ordinary update again (from the package cache where it keeps them),
// one version of a brand in each pass as the update grid shows one, each in the package languages it was
// installed in (those whose markers its manifest lists; the one --lang names, when it names one); then the
// card is checked anew.
int CCommandRun::Repair(const QList<CCheckedVersion>& checked) {
    // The run's own language first, then the others as the versions name them.
    QStringList languages{m_session.packageLang};
    QMap<QString, QList<CCheckedVersion>> damagedByLanguage;
    for (const CCheckedVersion& one : checked) {
        if (!one.check.Damaged())
            continue;
        QStringList installedIn = one.check.languages;
        if (!m_options.language.isEmpty() || installedIn.isEmpty())
            installedIn = QStringList{m_session.packageLang};
        for (const QString& code : std::as_const(installedIn)) {
            const auto known =
                std::find_if(languages.cbegin(), languages.cend(), [&code](const QString& seen) {
                    return seen.compare(code, Qt::CaseInsensitive) == 0;
                });
            const QString language = known == languages.cend() ? code : *known;
            if (known == languages.cend())
                languages << language;
            damagedByLanguage[language].append(one);
        }
    }
    const CSession runSession = m_session;
    const QString runLanguageId = m_languageId;
    for (const QString& language : std::as_const(languages)) {
        const QList<CCheckedVersion> damaged = damagedByLanguage.value(language);
        if (damaged.isEmpty() || Stopping())
            continue;
        const auto offered = std::find_if(runSession.languages.cbegin(), runSession.languages.cend(),
                                          [&language](const CPackageLanguage& lan) {
                                              return lan.code.compare(language, Qt::CaseInsensitive) == 0;
                                          });
        if (offered == runSession.languages.cend()) {
            for (const CCheckedVersion& one : damaged)
                m_output.Message(Text("cli_notrepaired", one.version.brandPath, one.version.version));
            continue;
        }
        m_session.packageLang = offered->code;
        m_languageId = offered->langId;
        const int status = RepairInLanguage(damaged);
        m_session = runSession;
        m_languageId = runLanguageId;
        if (status != kExitDone)
            return status;
    }
    QList<CCheckedVersion> after;
    if (const int status = CheckCard(after); status != kExitDone)
        return status;
    return ReportCheck(after);
}

// Installs the damaged versions again in the session's package language.
int CCommandRun::RepairInLanguage(const QList<CCheckedVersion>& damaged) {
    CCommandLink refresh(m_output, CCommandLink::RowKind::Update, m_session.cardRoot, false);
    if (!Refresh(refresh))
        return Fail(kExitServerFailed, refresh.LastStatusText());
    CCatalogue product = refresh.Received();
    const QVector<CUpdateEntry> entries = UpdateEntries(product);
    // The rows to tick for each damaged version, by pass.
    QVector<QVector<QPair<int, qsizetype>>> passes;
    QVector<int> passesOfRow(entries.size(), 0);
    // Held while the versions are got ready only: the update takes the lock itself.
    CFolderLock cardLock;
    if (!TakeCardLock(refresh.Link(), m_session.cardRoot, cardLock))
        return kExitEntryFailed;
    for (const CCheckedVersion& one : damaged) {
        int row = -1;
        qsizetype choice = -1;
        for (int i = 0; i < entries.size() && choice < 0; ++i) {
            if (QLatin1String(entries[i].kind) != QLatin1String("brand") ||
                !SameBrandPath(entries[i].path, one.version.brandPath))
                continue;
            for (qsizetype v = 0; v < entries[i].versions.size() && choice < 0; ++v) {
                if (SameCardName(entries[i].versions[v], one.version.version)) {
                    row = i;
                    choice = v;
                }
            }
        }
        if (choice < 0) {
            m_output.Message(Text("cli_notrepaired", one.version.brandPath, one.version.version));
            continue;
        }
        if (!PrepareVersionRepair(m_session.cardRoot, one.version, one.check, m_session.packageLang)) {
            m_output.Message(Text("cli_notrepaired", one.version.brandPath, one.version.version));
            continue;
        }
        const int pass = passesOfRow[row]++;
        if (passes.size() <= pass)
            passes.resize(pass + 1);
        passes[pass].append({row, choice});
    }
    cardLock.Release();
    if (!passes.isEmpty() && !CardHasRoom(m_session.cardRoot))
        return Fail(kExitEntryFailed, LookupText("spacenotenough"));
    for (const auto& pass : std::as_const(passes)) {
        if (Stopping())
            break;
        CCommandLink link(m_output, CCommandLink::RowKind::Update, m_session.cardRoot, false);
        QVector<CGridRow> rows;
        for (const CUpdateEntry& entry : entries)
            rows.append({false, entry.name, entry.path, entry.choices.value(0)});
        for (const auto& [row, choice] : pass) {
            rows[row].ticked = true;
            rows[row].versionLabel = entries[row].choices.value(choice);
        }
        link.SetRows(rows, product.EntryCount());
        link.SetReportProgress(true);
        link.SetReportTimings(m_options.timings);
        // The next pass starts from what this one left (the common packages it found installed).
        RunTask([&link, session = m_session, &product] {
            product = RunUpdate(link.Link(), session, product, link.Rows()).catalogue;
        });
        m_output.EndProgress();
    }
    return kExitDone;
}

int CCommandRun::SetUpCard() {
    // Handing a card back needs no more than the one card that is in.
    const QString given = m_options.card.isEmpty() && m_options.command == QLatin1String("eject")
                              ? QString::fromLatin1(kAutomaticCard)
                              : m_options.card;
    if (given.isEmpty())
        return Fail(kExitBadUsage, LookupText("cli_nocard"));
    if (given == QLatin1String(kAutomaticCard)) {
        QList<CCardVolume> volumes = FindCardVolumes();
        if (volumes.isEmpty())
            return Fail(kExitBadUsage, LookupText("cli_nocardfound"));
        if (volumes.size() > 1)
            return Fail(kExitBadUsage, Text("cli_manycards", CardRootsText(volumes)));
        if (QString error; !MountCardVolume(volumes.first(), error))
            return Fail(kExitEntryFailed, Text("card_mountfailed", volumes.first().device, error));
        if (!SetSdCardRoot(m_session, volumes.first().mountPoint))
            return Fail(kExitBadUsage, Text("cli_cardnotfolder", volumes.first().mountPoint));
        return kExitDone;
    }
    // The engine makes folders only from absolute paths.
    const QFileInfo card(QDir::cleanPath(QFileInfo(given).absoluteFilePath()));
    if (!card.exists())
        return Fail(kExitBadUsage, Text("cli_cardmissing", given));
    if (!SetSdCardRoot(m_session, card.filePath()))
        return Fail(kExitBadUsage, Text("cli_cardnotfolder", given));
    // A folder on the machine's own disk may be a copy of a card that is written on purpose: the user is
    // told, and the run goes on.
    if (!IsCardRoot(card.filePath()))
        m_output.Message(Text("cli_notcardroot", given));
    return kExitDone;
}

// The removable volumes, the card first that was used last.
int CCommandRun::Cards() {
    const QList<CCardVolume> volumes = FindCardVolumes();
    if (volumes.isEmpty())
        m_output.Message(LookupText("cli_nocards"));
    for (const CCardVolume& volume : volumes)
        m_output.Record({{"mountPoint", volume.mountPoint},
                         {"label", volume.label},
                         {"bytes", double(volume.bytes)},
                         {"free", double(volume.freeBytes)},
                         {"fileSystem", volume.fileSystem},
                         {"card", volume.looksLikeCard},
                         {"device", volume.device}});
    return kExitDone;
}

int CCommandRun::Eject() {
    if (m_session.cardRoot.isEmpty()) {
        if (const int status = SetUpCard(); status != kExitDone)
            return status;
    }
    const CEjectResult result = EjectCard(m_session.cardRoot);
    if (result.end != EjectEnd::Done)
        return Fail(kExitEntryFailed, result.Text(m_session.cardRoot));
    m_output.Message(result.Text(m_session.cardRoot));
    return kExitDone;
}

// The serial number and package language of one card of several, chosen as for a single card, on the
// card's own copy of the login's session.
int CCommandRun::PrepareCardUpdate(const CSession& loggedIn) {
    const QString cardRoot = m_session.cardRoot;
    m_session = loggedIn;
    m_session.cardRoot = cardRoot;
    if (const int status = ListSerialNumberLanguages(); status != kExitDone)
        return status;
    return ChoosePackageLanguage();
}

namespace {

// A card is named after its volume's label where that tells it apart from the other cards, else after its
// root folder.
void NameCards(std::vector<std::unique_ptr<CCardRun>>& cards, const QList<CCardVolume>& volumes) {
    QStringList labels;
    for (const std::unique_ptr<CCardRun>& card : cards) {
        QString label;
        for (const CCardVolume& volume : volumes) {
            if (!volume.mountPoint.isEmpty() && QDir::cleanPath(volume.mountPoint) == card->root)
                label = volume.label;
        }
        labels << label;
    }
    for (size_t i = 0; i < cards.size(); ++i) {
        const QString& label = labels[qsizetype(i)];
        cards[i]->name = label.isEmpty() || labels.count(label) > 1 ? cards[i]->root : label;
    }
}

// The card's root as SetUpCard takes it, for telling whether two names are one card.
QString SameCardKey(const QString& root) {
    const QString canonical = QFileInfo(root).canonicalFilePath();
    return canonical.isEmpty() ? root : canonical;
}

} // namespace

// The cards of an update of several: those named by --card, or with --cards auto every card found, each for
// the serial number and language of its last update. A card named twice, or one that cannot be used, ends
// the run before anything is done; a card found that holds no record of its last update is left out, saying
// how to update it once.
int CCommandRun::GatherCards(std::vector<std::unique_ptr<CCardRun>>& cards) {
    QList<CCardVolume> volumes = FindCardVolumes();
    if (m_options.cards.isEmpty()) {
        for (const CCardGroup& group : m_options.cardGroups) {
            auto& card = *cards.emplace_back(std::make_unique<CCardRun>());
            card.options = m_options;
            card.options.card = group.card;
            card.options.serialNumber = group.serialNumber;
            card.options.language = group.language;
            card.root = QDir::cleanPath(QFileInfo(group.card).absoluteFilePath());
        }
    } else {
        if (volumes.isEmpty())
            return Fail(kExitBadUsage, LookupText("cli_nocardfound"));
        for (CCardVolume& volume : volumes) {
            if (QString error; !MountCardVolume(volume, error)) {
                // Not updated, so the run is not done: it ends as a failed card does.
                m_output.Error(Text("card_mountfailed", volume.device, error));
                m_cardNotMounted = true;
                continue;
            }
            auto& card = *cards.emplace_back(std::make_unique<CCardRun>());
            card.root = QDir::cleanPath(volume.mountPoint);
            card.options = m_options;
            card.options.card = card.root;
            const CLastUpdate last = ReadLastUpdate(card.root);
            card.remembered = last.Known();
            card.options.serialNumber = last.serialNumber;
            card.options.language = last.language;
        }
    }
    NameCards(cards, volumes);
    QStringList keys;
    for (const std::unique_ptr<CCardRun>& card : cards) {
        // One output for each card, without a bar: the bars of several cards would draw over one another.
        card->output = std::make_unique<COutput>(m_output.Json(), false, card->name);
        card->run = std::make_unique<CCommandRun>(card->options, *card->output);
        card->run->m_recordRows = false;
        if (const int status = card->run->SetUpCard(); status != kExitDone)
            return status;
        const QString key = SameCardKey(card->run->m_session.cardRoot);
        if (keys.contains(key))
            return Fail(kExitBadUsage, Text("cli_samecard", card->options.card));
        keys << key;
        if (!m_options.cards.isEmpty() && !card->remembered) {
            card->output->Message(Text("cli_cardnotremembered", card->root));
            card->status = kExitEntryFailed;
        }
    }
    return kExitDone;
}

// An update of several cards at once: one login, then each card on a thread of its own with its own
// session, link and output, so that a slow card never holds up a fast one. The package cache fetches a
// package that several cards need once: the others wait for its entry and take it from there. A card that
// another run is writing waits for it on its own thread. A stop reaches every card's task. Ends with a line
// for each card and the worst of their exit statuses.
int CCommandRun::UpdateCards() {
    std::vector<std::unique_ptr<CCardRun>> cards;
    if (const int status = GatherCards(cards); status != kExitDone)
        return status;
    bool anyToUpdate = false;
    for (const std::unique_ptr<CCardRun>& card : cards)
        anyToUpdate = anyToUpdate || card->status == kExitDone;
    if (anyToUpdate) {
        if (const int status = Connect(); status != kExitDone)
            return status;
    }
    // Every card's serial number and language are settled before any card is written: a mistake on the
    // command line stops the run before anything is done.
    for (const std::unique_ptr<CCardRun>& card : cards) {
        if (card->status != kExitDone)
            continue;
        const int status = card->run->PrepareCardUpdate(m_session);
        if (status == kExitDone)
            card->ready = true;
        else if (card->remembered && status == kExitBadUsage)
            card->status = kExitEntryFailed; // the card's own record is out of date: the other cards go on
        else
            return status;
    }
    std::vector<std::unique_ptr<CWorker>> workers;
    for (const std::unique_ptr<CCardRun>& card : cards) {
        if (!card->ready)
            continue;
        workers.push_back(std::make_unique<CWorker>());
        workers.back()->Start([this, &card = *card] { UpdateCard(card); });
    }
    for (const std::unique_ptr<CWorker>& worker : workers)
        worker->Join();
    ReportCards(cards);
    int worst = m_cardNotMounted ? kExitEntryFailed : kExitDone;
    for (const std::unique_ptr<CCardRun>& card : cards)
        worst = WorstExitStatus(worst, card->status);
    return worst;
}

// One card's update, on the card's own worker.
void CCommandRun::UpdateCard(CCardRun& card) {
    QElapsedTimer clock;
    clock.start();
    card.status = card.run->Update();
    if (m_options.eject && card.status == kExitDone && !Stopping())
        card.status = card.run->Eject();
    card.seconds = double(clock.elapsed()) / 1000.0;
}

// One line for each card: its name, the serial number it was updated for, its rows done and failed, the
// bytes that reached it and the seconds it took.
void CCommandRun::ReportCards(const std::vector<std::unique_ptr<CCardRun>>& cards) {
    for (const std::unique_ptr<CCardRun>& card : cards) {
        const CCommandRun& run = *card->run;
        const QJsonValue seconds = m_output.Json() ? QJsonValue(qRound(card->seconds * 10) / 10.0)
                                                   : QJsonValue(QString::number(card->seconds, 'f', 1));
        m_output.Record(
            {{"card", card->name},
             {"serialNumber", card->ready ? run.m_session.selectedSn : card->options.serialNumber},
             {"done", run.m_rowsDone},
             {"failed", run.m_rowsFailed},
             {"bytes", double(run.m_bytesWritten)},
             {"seconds", seconds}});
    }
}

// The entries of the last run that wrote to the activity log: as text the lines as the file keeps them,
// with --json one object an entry.
int CCommandRun::ShowLog() {
    const QStringList entries = LastRunActivity();
    if (entries.isEmpty()) {
        m_output.Message(Text("cli_nolog", ActivityLogPath()));
        return kExitDone;
    }
    for (const QString& entry : entries) {
        if (!m_output.Json()) {
            WriteToStandardOutput(entry + QLatin1Char('\n'));
            continue;
        }
        COutputFields fields;
        for (const CActivityField& field : ActivityFields(entry)) {
            if (field.key)
                fields.append({field.key, field.value});
        }
        m_output.Record(fields);
    }
    return kExitDone;
}

// The password never comes from the command line, where every user of the machine could read it. Someone
// at a terminal is asked for it (--password-file -, or no source given); a script's standard input gives
// its first line.
int CCommandRun::ReadPassword(QString& password) {
    const bool atTerminal = isatty(STDIN_FILENO) != 0;
    if (m_options.passwordFile.isEmpty()) {
        if (qEnvironmentVariableIsSet("ZELKA_PASSWORD")) {
            password = qEnvironmentVariable("ZELKA_PASSWORD");
            return kExitDone;
        }
        if (!atTerminal)
            return Fail(kExitBadUsage, LookupText("cli_nopassword"));
    } else if (m_options.passwordFile != QLatin1String("-") || !atTerminal) {
        if (!ReadFirstLine(m_options.passwordFile, password))
            return Fail(kExitBadUsage, Text("cli_passwordfile", m_options.passwordFile));
        return kExitDone;
    }
    if (!AskPassword(password))
        return Fail(kExitBadUsage, LookupText("cli_nopassword"));
    return kExitDone;
}

int CCommandRun::LogIn(const QString& password) {
    const CCallResult result = Login(m_options.user, password, m_session);
    if (result.Succeeded())
        return kExitDone;
    // The transport's words name the host and the cause, where the general advice names neither.
    return Fail(LoginUnreachable(result) ? kExitServerFailed : kExitLoginRefused, result.Message());
}

// The serial number chosen, and the package languages the server offers for it.
int CCommandRun::ListSerialNumberLanguages() {
    if (const int status = ChooseSerialNumber(); status != kExitDone)
        return status;
    // A list that did not arrive is named with the server and why; one that arrived empty is the server's
    // answer.
    if (const CCallResult listed = ListLanguages(m_session); !listed.Succeeded() && !listed.detail.isEmpty())
        return Fail(kExitServerFailed, listed.detail);
    if (m_session.languages.isEmpty())
        return Fail(kExitServerFailed, LookupText("cli_nolanguage"));
    return kExitDone;
}

int CCommandRun::ChooseSerialNumber() {
    if (m_options.serialNumber.isEmpty()) {
        // Without a serial number the server has nothing to offer the account.
        if (m_session.serialNumbers.isEmpty())
            return Fail(kExitLoginRefused, LookupText("snserror"));
        return kExitDone;
    }
    if (!m_session.serialNumbers.contains(m_options.serialNumber))
        return Fail(kExitBadUsage, Text("cli_unknownsn", m_options.serialNumber));
    m_session.selectedSn = m_options.serialNumber;
    return kExitDone;
}

// As the expert page preselects: the language of the loaded UI strings when the server offers it, else the
// first. The package language is set before the catalogue is read, so the card is judged in it throughout.
int CCommandRun::ChoosePackageLanguage() {
    const QString wanted = m_options.language.isEmpty() ? g_uiLang : m_options.language;
    const CPackageLanguage* chosen = nullptr;
    QStringList codes;
    for (const CPackageLanguage& language : m_session.languages) {
        codes << language.code;
        if (!chosen && language.code.compare(wanted, Qt::CaseInsensitive) == 0)
            chosen = &language;
    }
    if (!chosen && !m_options.language.isEmpty())
        return Fail(kExitBadUsage,
                    Text("cli_unknownlang", m_options.language, codes.join(QStringLiteral(", "))));
    if (!chosen)
        chosen = &m_session.languages.first();
    m_session.packageLang = chosen->code;
    m_languageId = chosen->langId;
    return kExitDone;
}

// The package cache: its entries, or with --clear nothing left of it.
int CCommandRun::Cache() {
    if (QString error; PackageCacheFolder(&error).isEmpty())
        return Fail(kExitEntryFailed, error);
    if (m_options.clear)
        return ClearPackageCache() ? kExitDone : Fail(kExitEntryFailed, LookupText("cli_cacheinuse"));
    const QList<CPackageCacheEntry> entries = PackageCacheEntries();
    if (entries.isEmpty())
        m_output.Message(LookupText("cli_nocache"));
    for (const CPackageCacheEntry& entry : entries)
        m_output.Record({{"url", entry.url},
                         {"bytes", double(entry.bytes)},
                         {"whole", entry.whole},
                         {"lastUse", entry.lastUse.toString(Qt::ISODate)}});
    return kExitDone;
}

int CCommandRun::Languages() {
    for (const CPackageLanguage& language : m_session.languages)
        m_output.Record({{"id", language.langId}, {"code", language.code}, {"name", language.displayName}});
    return kExitDone;
}

bool CCommandRun::Refresh(CCommandLink& link) {
    const QString languageId = m_languageId;
    RunTask(
        [&link, session = m_session, languageId] { RunCatalogueRefresh(link.Link(), session, languageId); });
    m_output.EndProgress();
    return link.EndedReady();
}

int CCommandRun::List() {
    CCommandLink link(m_output, CCommandLink::RowKind::Update, m_session.cardRoot, false);
    if (!Refresh(link))
        return Fail(kExitServerFailed, link.LastStatusText());
    const CCatalogue& product = link.Received();
    for (const CCommonPackage& package : product.m_packages) {
        m_output.Record({{"kind", QStringLiteral("package")},
                         {"name", package.m_name},
                         {"path", QString()},
                         {"serverVersion", NewestVersion(package.m_serverVersions)},
                         {"cardVersion", QString()},
                         {"needsUpdate", package.NeedsUpdate()}});
    }
    for (const CBrand& brand : product.m_brands) {
        m_output.Record({{"kind", QStringLiteral("brand")},
                         {"name", brand.m_name},
                         {"path", brand.m_path},
                         {"serverVersion", NewestVersion(brand.m_serverVersions)},
                         {"cardVersion", NewestVersion(brand.m_localVersions)},
                         {"needsUpdate", brand.NeedsUpdate()}});
    }
    return kExitDone;
}

int CCommandRun::Update() {
    CCommandLink link(m_output, CCommandLink::RowKind::Update, m_session.cardRoot, false);
    if (!Refresh(link))
        return Fail(kExitServerFailed, link.LastStatusText());
    CCatalogue product = link.Received();
    const QVector<CUpdateEntry> entries = UpdateEntries(product);
    QVector<CGridRow> rows;
    if (const int status = ChooseUpdateRows(entries, rows); status != kExitDone)
        return status;
    if (!CardHasRoom(m_session.cardRoot))
        return Fail(kExitEntryFailed, LookupText("spacenotenough"));

    link.SetRows(rows, product.EntryCount());
    link.SetReportProgress(true);
    link.SetReportTimings(m_options.timings);
    UpdateEnd end = UpdateEnd::Completed;
    uint64_t& bytesWritten = m_bytesWritten;
    RunTask([&link, session = m_session, &product, &end, &bytesWritten] {
        const CUpdateOutcome outcome = RunUpdate(link.Link(), session, product, link.Rows());
        end = outcome.end;
        bytesWritten = outcome.bytesWritten;
    });
    m_output.EndProgress();

    bool everyRowDone = true;
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows[i].ticked)
            continue;
        const int state = link.RowState(i + 1);
        everyRowDone = everyRowDone && state == kRowUpToDate;
        ++(state == kRowUpToDate ? m_rowsDone : m_rowsFailed);
        if (m_recordRows)
            m_output.Record({{"kind", QString::fromLatin1(entries[i].kind)},
                             {"name", entries[i].name},
                             {"path", entries[i].path},
                             {"version", rows[i].versionLabel.section(QLatin1Char('|'), 0, 0).trimmed()},
                             {"status", state},
                             {"text", link.RowStatusText(state)}});
    }
    if (everyRowDone)
        return kExitDone;
    // Rows that failed because the server went away fail as a server that cannot be reached does.
    return end == UpdateEnd::ServerGone ? kExitServerFailed : kExitEntryFailed;
}

// Ticks the rows the arguments name (every row that needs an update when there is none), each showing the
// version asked for or the newest.
int CCommandRun::ChooseUpdateRows(const QVector<CUpdateEntry>& entries, QVector<CGridRow>& rows) {
    const bool everyNeeded = m_options.arguments.isEmpty();
    for (const CUpdateEntry& entry : entries)
        rows.append({everyNeeded && entry.needsUpdate, entry.name, entry.path, entry.choices.value(0)});
    const auto rowsNamed = [&entries](const QString& name) {
        QList<int> found;
        for (int i = 0; i < entries.size(); ++i) {
            if (entries[i].name.compare(name, Qt::CaseInsensitive) == 0)
                found << i;
        }
        return found;
    };
    for (const QString& argument : m_options.arguments) {
        // A name may hold '=' itself: the whole argument is tried as a name first.
        QString name = argument;
        QString version;
        QList<int> named = rowsNamed(name);
        const qsizetype equals = argument.lastIndexOf(QLatin1Char('='));
        if (named.isEmpty() && equals > 0) {
            name = argument.left(equals);
            version = argument.mid(equals + 1);
            named = rowsNamed(name);
        }
        if (named.isEmpty())
            return Fail(kExitBadUsage, Text("cli_unknownentry", name));
        for (const int i : named) {
            qsizetype found = -1;
            for (qsizetype v = 0; v < entries[i].versions.size() && found < 0; ++v) {
                if (version.isEmpty() || entries[i].versions[v].compare(version, Qt::CaseInsensitive) == 0)
                    found = v;
            }
            if (found < 0)
                return Fail(kExitBadUsage, Text("cli_unknownversion", entries[i].name, version));
            rows[i].ticked = true;
            rows[i].versionLabel = entries[i].choices.value(found);
        }
    }
    return kExitDone;
}

bool CCommandRun::Scan(CCommandLink& link) {
    const QString languageId = m_languageId;
    RunTask(
        [&link, session = m_session, languageId] { ScanOlderVersions(link.Link(), session, languageId); });
    m_output.EndProgress();
    return link.EndedReady();
}

int CCommandRun::Versions() {
    CCommandLink link(m_output, CCommandLink::RowKind::Deletion, m_session.cardRoot, false);
    if (!Scan(link))
        return Fail(kExitServerFailed, link.LastStatusText());
    for (const CBrand& brand : link.Received().m_brands) {
        QJsonArray versions;
        for (const CPackageVersion& version : brand.m_localVersions)
            versions.append(version.m_version);
        m_output.Record({{"name", brand.m_name}, {"path", brand.m_path}, {"versions", versions}});
    }
    return kExitDone;
}

int CCommandRun::Delete() {
    CCommandLink scan(m_output, CCommandLink::RowKind::Deletion, m_session.cardRoot, false);
    if (!Scan(scan))
        return Fail(kExitServerFailed, scan.LastStatusText());
    const QVector<CBrand> brands = scan.Received().m_brands;

    // The versions to delete per brand, by their folder names on the card.
    QVector<QStringList> doomed(brands.size());
    for (const QString& argument : m_options.arguments) {
        const qsizetype equals = argument.lastIndexOf(QLatin1Char('='));
        if (equals <= 0 || equals == argument.size() - 1)
            return Fail(kExitBadUsage, Text("cli_notnameversion", argument));
        const QString name = argument.left(equals);
        const QString version = argument.mid(equals + 1);
        int brand = 0;
        while (brand < brands.size() && brands[brand].m_name.compare(name, Qt::CaseInsensitive) != 0)
            ++brand;
        QString folder;
        for (const CPackageVersion& local :
             brand < brands.size() ? brands[brand].m_localVersions : QVector<CPackageVersion>()) {
            if (SameCardName(local.m_version, version))
                folder = local.m_version;
        }
        if (folder.isEmpty())
            return Fail(kExitBadUsage, Text("cli_noolderversion", name, version));
        if (!doomed[brand].contains(folder))
            doomed[brand] << folder;
    }
    qsizetype passes = 0;
    for (int brand = 0; brand < brands.size(); ++brand) {
        // The version management page can never take a brand's last version: neither can this.
        if (doomed[brand].size() >= brands[brand].m_localVersions.size())
            return Fail(kExitBadUsage, Text("cli_keeponeversion", brands[brand].m_name));
        passes = qMax(passes, doomed[brand].size());
    }

    // The deletion takes one version per brand, as the page's grid shows one: a brand with more to go
    // takes part in further passes.
    bool everyVersionDeleted = true;
    for (qsizetype pass = 0; pass < passes; ++pass) {
        CCommandLink link(m_output, CCommandLink::RowKind::Deletion, m_session.cardRoot, true);
        QVector<CBrand> selected = brands;
        QVector<CGridRow> rows;
        for (int brand = 0; brand < brands.size(); ++brand) {
            const bool ticked = pass < doomed[brand].size();
            selected[brand].m_selected = ticked ? 1 : 0;
            rows.append({ticked, brands[brand].m_name, brands[brand].m_path, doomed[brand].value(pass)});
        }
        link.SetRows(rows, int(brands.size()));
        RunTask([&link, session = m_session, &selected] {
            DeleteSelectedVersions(link.Link(), session, selected, link.Rows());
        });
        m_output.EndProgress();
        for (int brand = 0; brand < brands.size(); ++brand) {
            if (!rows[brand].ticked)
                continue;
            const int state = link.RowState(brand + 1);
            everyVersionDeleted = everyVersionDeleted && state == kRowDeleted;
            m_output.Record({{"name", brands[brand].m_name},
                             {"path", brands[brand].m_path},
                             {"version", rows[brand].versionLabel},
                             {"status", state},
                             {"text", link.RowStatusText(state)}});
        }
    }
    if (Stopping() && !everyVersionDeleted)
        m_output.Message(LookupText("taskforceclosed"));
    return everyVersionDeleted ? kExitDone : kExitEntryFailed;
}

void PrepareEngine() {
    Locate7Zip();
    ApplyTransportSettings();
}

} // namespace

int RunCommandLine(const QStringList& arguments) {
    // The engine's trace lines are for developers (QT_LOGGING_RULES brings them back); standard error
    // belongs to the user here.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Reading the texts writes nothing, so that --help and --version leave no trace behind.
    LoadStringFile(SystemLanguageCode());

    CCommandLineOptions options;
    QString error;
    const bool usable = ParseCommandLine(arguments, options, error);
    COutput output(options.json, isatty(STDERR_FILENO) != 0);
    if (!usable) {
        output.UsageError(error);
        return kExitBadUsage;
    }
    if (options.help) {
        WriteToStandardOutput(LookupText("cli_usage"));
        return kExitDone;
    }
    if (options.version) {
        WriteToStandardOutput(VersionLine(QLatin1String(kCommandLineProgram)) + QLatin1Char('\n'));
        return kExitDone;
    }
    const CCurlGlobal curl;
    if (!curl.Ready()) {
        output.Error(StringTableText(kSocketInitFailedText));
        return kExitServerFailed;
    }
    PrepareEngine();
    output.Header();
    const CStopSignals stopSignals([&output] { output.Message(LookupText("cli_stopping")); });
    const int status = CCommandRun(options, output).Run();
    // A run that a signal stopped never reads as done, whatever was finished before it.
    return stopSignals.Received() != 0 ? 128 + stopSignals.Received() : status;
}
