#include "engine/activity_log.h"

#include "core/session.h"
#include "install/file_operations.h"
#include "platform/named_mutex.h"
#include "platform/temp_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcActivityLog, "zelka.activitylog")

namespace {

const QString kLogName = QStringLiteral("zelka-update.log");

// The keys an entry may hold, in the order they are written. The time comes first, without a key.
const char* const kKnownKeys[] = {"time",    "program", "run",  "action", "card",    "sn",   "outcome",
                                  "message", "row",     "name", "path",   "version", "cause"};

// A value longer than this is cut: an entry is a line to read, and the file's limit must hold many.
constexpr qsizetype kMaxValueLength = 1024;
// How long a writer waits for another to finish its entry before it writes without the lock.
constexpr int kLockAttempts = 300;
constexpr useconds_t kLockRetryMicroseconds = 10000;

std::atomic<qint64> g_limitForTesting{0};

qint64 LogLimit() {
    const qint64 limit = g_limitForTesting.load();
    return limit > 0 ? limit : kActivityLogLimitBytes;
}

QString StateHomeFolder() {
    const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
    // A relative value is to be ignored, as the base directory rules say.
    if (!stateHome.isEmpty() && QDir::isAbsolutePath(QFile::decodeName(stateHome)))
        return QFile::decodeName(stateHome);
    return QDir::homePath() + QStringLiteral("/.local/state");
}

QString LogFolder() {
    return StateHomeFolder() + QStringLiteral("/zelka-update");
}

// Tells this process's entries from those of the runs before and after it, which may share its pid.
const QString& RunId() {
    static const QString id = QStringLiteral("%1-%2").arg(getpid()).arg(
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmsszzz")));
    return id;
}

QString ProgramName() {
    if (!QCoreApplication::instance())
        return QString();
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString NowText() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
}

// The session's secrets, and any password or token an address carries, never reach the file.
class CSecretMask {
public:
    explicit CSecretMask(const CSession& session) {
        // Masking a secret of one or two characters would only garble every entry that holds the letter.
        for (const QString& secret : {session.password, session.token}) {
            if (secret.size() >= 3)
                m_secrets << secret;
        }
    }
    QString Apply(const QString& value) const {
        QString masked = value;
        for (const QString& secret : m_secrets)
            masked.replace(secret, QStringLiteral("***"));
        static const QRegularExpression addressSecret(QStringLiteral("((?:password|token)=)[^&\\s]*"),
                                                      QRegularExpression::CaseInsensitiveOption);
        masked.replace(addressSecret, QStringLiteral("\\1***"));
        return masked;
    }

private:
    QStringList m_secrets;
};

class CEntryWriter {
public:
    CEntryWriter(const CSession& session, const QString& action) : m_mask(session) {
        m_start = QStringList{NowText(),
                              Field("program", ProgramName()),
                              Field("run", RunId()),
                              Field("action", action),
                              Field("card", session.cardRoot),
                              Field("sn", session.selectedSn)}
                      .join(QLatin1Char('\t'));
    }
    QString Field(const char* key, const QString& value) const {
        QString text = m_mask.Apply(value);
        if (text.size() > kMaxValueLength)
            text = text.left(kMaxValueLength) + QStringLiteral("...");
        return QLatin1String(key) + QLatin1Char('=') + EscapeActivityValue(text);
    }
    QByteArray Line(const QStringList& fields) const {
        return (m_start + QLatin1Char('\t') + fields.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8();
    }

private:
    CSecretMask m_mask;
    QString m_start;
};

// The log file at the end of its folder for appending, made 0600; -1 when it cannot be used (a link or
// anything but a regular file in its place is not written through).
int OpenLog(const QString& path) {
    const int descriptor = open(QFile::encodeName(path).constData(),
                                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return -1;
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        return -1;
    }
    // A file an older copy left readable to others is made private too.
    if ((info.st_mode & 077) != 0)
        fchmod(descriptor, 0600);
    return descriptor;
}

qint64 FileSize(int descriptor) {
    struct stat info {};
    return fstat(descriptor, &info) == 0 ? qint64(info.st_size) : 0;
}

bool AppendLines(const QVector<QByteArray>& lines) {
    const QString folder = LogFolder();
    QString error;
    if (!MakePrivateFolder(folder, &error)) {
        qCDebug(lcActivityLog) << error;
        return false;
    }
    CFolderLock lock;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (lock.Acquire(folder) != LockResult::HeldElsewhere)
            break;
        usleep(kLockRetryMicroseconds);
    }
    const QString path = folder + QLatin1Char('/') + kLogName;
    int descriptor = OpenLog(path);
    bool written = descriptor >= 0;
    for (const QByteArray& line : lines) {
        if (!written)
            break;
        // Only the lock's holder moves the file: a writer without it must not take away another's file.
        if (lock.IsHeld() && FileSize(descriptor) > 0 && FileSize(descriptor) + line.size() >= LogLimit()) {
            close(descriptor);
            if (!RenameFile(path, path + QStringLiteral(".1")))
                qCDebug(lcActivityLog) << "cannot move the log aside:" << path;
            descriptor = OpenLog(path);
            if (descriptor < 0) {
                written = false;
                break;
            }
        }
        written = WriteAll(descriptor, line.constData(), line.size());
    }
    if (descriptor >= 0)
        close(descriptor);
    if (!written)
        qCDebug(lcActivityLog) << "cannot write the log:" << path;
    return written;
}

QStringList ReadLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The limit keeps each file small; one grown by other means is read up to a multiple of it.
    const QString text = QString::fromUtf8(file.read(LogLimit() * 4));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString Unescape(const QString& value) {
    QString plain;
    plain.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar character = value[i];
        if (character != QLatin1Char('\\') || i + 1 >= value.size()) {
            plain += character;
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('t')) {
            plain += QLatin1Char('\t');
        } else if (next == QLatin1Char('n')) {
            plain += QLatin1Char('\n');
        } else if (next == QLatin1Char('r')) {
            plain += QLatin1Char('\r');
        } else if (next == QLatin1Char('x') || next == QLatin1Char('u')) {
            const qsizetype digits = next == QLatin1Char('x') ? 2 : 4;
            bool ok = false;
            const uint code = value.mid(i + 1, digits).toUInt(&ok, 16);
            if (ok && i + digits < value.size()) {
                plain += QChar(char16_t(code));
                i += digits;
            } else {
                plain += QLatin1Char('\\');
                plain += next;
            }
        } else {
            plain += next;
        }
    }
    return plain;
}

} // namespace

QString EscapeActivityValue(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar character : value) {
        const char16_t code = character.unicode();
        if (code == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (code == u'\t')
            escaped += QStringLiteral("\\t");
        else if (code == u'\n')
            escaped += QStringLiteral("\\n");
        else if (code == u'\r')
            escaped += QStringLiteral("\\r");
        else if (code < 0x20 || (code >= 0x7f && code < 0xa0))
            escaped += QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
        // The line and paragraph separators end a line for many readers.
        else if (code == 0x2028 || code == 0x2029)
            escaped += QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'));
        else
            escaped += character;
    }
    return escaped;
}

void AppendActivity(const CSession& session, const CActivity& activity) {
    const CEntryWriter writer(session, activity.action);
    QVector<QByteArray> lines{
        writer.Line({writer.Field("outcome", activity.outcome), writer.Field("message", activity.message)})};
    for (qsizetype i = 0; i < activity.rows.size(); ++i) {
        const CActivityRow& row = activity.rows[i];
        lines.append(writer.Line({writer.Field("row", QString::number(i + 1)), writer.Field("name", row.name),
                                  writer.Field("path", row.path), writer.Field("version", row.version),
                                  writer.Field("outcome", row.outcome), writer.Field("cause", row.cause)}));
    }
    AppendLines(lines);
}

QString ActivityLogPath() {
    return LogFolder() + QLatin1Char('/') + kLogName;
}

QVector<CActivityField> ActivityFields(const QString& entry) {
    QVector<CActivityField> fields;
    const QStringList parts = entry.split(QLatin1Char('\t'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (i == 0) {
            fields.append({kKnownKeys[0], Unescape(part)});
            continue;
        }
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? QString() : part.left(equals);
        const char* known = nullptr;
        for (const char* candidate : kKnownKeys) {
            if (key == QLatin1String(candidate))
                known = candidate;
        }
        fields.append({known, Unescape(part.mid(equals + 1))});
    }
    return fields;
}

QStringList LastRunActivity() {
    const QString path = ActivityLogPath();
    const QStringList lines = ReadLines(path + QStringLiteral(".1")) + ReadLines(path);
    const auto runOf = [](const QString& line) {
        for (const CActivityField& field : ActivityFields(line)) {
            if (field.key && QLatin1String(field.key) == QLatin1String("run"))
                return field.value;
        }
        return QString();
    };
    if (lines.isEmpty())
        return {};
    const QString lastRun = runOf(lines.last());
    QStringList entries;
    for (const QString& line : lines) {
        if (runOf(line) == lastRun)
            entries << line;
    }
    return entries;
}

void SetActivityLogLimitForTesting(qint64 bytes) {
    g_limitForTesting = bytes;
}
