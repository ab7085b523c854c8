#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/settings.h"
#include "platform/temp_folder.h"
#include "server/account_calls.h"
#include "server/http_transport.h"
#include "server/login_calls.h"
#include "server/web_session.h"

#include <QDirIterator>
#include <QLoggingCategory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The fixture's dealer account, and the password it is changed to.
const QString kAccount = QStringLiteral("mechanic");
const QString kPassword = QStringLiteral("wrench-1");
const QString kNewPassword = QStringLiteral("N3w pass!&=");
const QString kWrongPassword = QStringLiteral("Wr0ng%pass");

QStringList g_messages;

void KeepMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    g_messages << QString::fromLatin1(context.category) + QLatin1Char(' ') + message;
}

// Every form a password could take on its way out: as typed, as UTF-8 and percent-encoded in a query.
QList<QByteArray> SecretForms() {
    QList<QByteArray> forms;
    for (const QString& secret : {kPassword, kNewPassword, kWrongPassword})
        forms << secret.toUtf8() << UrlEncodeValue(secret).toUtf8();
    return forms;
}

QString FindSecret(const QByteArray& text) {
    for (const QByteArray& form : SecretForms()) {
        if (text.contains(form))
            return QString::fromUtf8(form);
    }
    return QString();
}

// Every file below folder that holds a password in any form.
QStringList FilesHoldingSecrets(const QString& folder) {
    QStringList found;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QString secret = FindSecret(ReadTestFile(path));
        if (!secret.isEmpty())
            found << path + QStringLiteral(": ") + secret;
    }
    return found;
}

// Sends what the process writes to its standard error into a file while it lives.
class CStandardErrorCapture {
public:
    explicit CStandardErrorCapture(const QString& file) : m_saved(dup(STDERR_FILENO)) {
        const int descriptor = open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(descriptor, STDERR_FILENO);
        close(descriptor);
    }
    ~CStandardErrorCapture() {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }

private:
    int m_saved;
};

} // namespace

// Passwords pass through the login, the remembered login, the account calls and the answer files; none of
// them may show up in what the program logs or prints, in option.ini, or in a file it leaves behind.
class TestSecrets : public QObject {
    Q_OBJECT

private slots:
    void passwordsNeverLeaveInTheClear() {
        CServerFixture server;
        QVERIFY(server.Started());
        const QString errorFile = TestRootFolder() + QStringLiteral("/stderr.txt");
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(KeepMessage);
        {
            CStandardErrorCapture capture(errorFile);
            CSession session;
            session.web = MakeWebSession();
            // Only what the calls write to standard error is looked at.
            WriteRememberedLogin(true, kAccount, kWrongPassword);
            static_cast<void>(Login(kAccount, kWrongPassword, session));
            WriteRememberedLogin(true, kAccount, kPassword);
            static_cast<void>(Login(kAccount, kPassword, session));
            static_cast<void>(ListLanguages(session));
            CAccountData data;
            static_cast<void>(FetchUserInfo(session, kAccount, kPassword, data));
            static_cast<void>(ChangePassword(session, kPassword, kNewPassword));
            static_cast<void>(ChangePassword(session, kWrongPassword, kNewPassword));
        }
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());

        for (const QString& message : std::as_const(g_messages))
            QVERIFY2(FindSecret(message.toUtf8()).isEmpty(), qPrintable(message));
        QVERIFY2(FindSecret(ReadTestFile(errorFile)).isEmpty(), ReadTestFile(errorFile).constData());
        // The remembered login is there, protected.
        QVERIFY(ReadTestFile(SettingsFilePath()).contains("password=enc:"));
        QCOMPARE(FilesHoldingSecrets(QFileInfo(SettingsFilePath()).absolutePath()), QStringList());
        QCOMPARE(FilesHoldingSecrets(qEnvironmentVariable("XDG_CONFIG_HOME")), QStringList());
        QCOMPARE(FilesHoldingSecrets(PrivateTempFolder()), QStringList());
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }
};

ZELKA_TEST_MAIN(TestSecrets)
#include "test_secrets.moc"
