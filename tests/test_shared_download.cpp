// A workshop's computers share one download through the HTTP cache the workshop runs: two computers (two
// package caches, two cards) update through an nginx proxy_cache set up as the README's "A workshop with
// several computers" says, and the update server sends each package once. Which proxy a transfer takes
// ([SERVER] proxy over the environment, an empty one for none, loopback never) and what a failure through a
// proxy tells are checked against real transfers too.
//
// The update server listens on 127.0.0.2: 127.0.0.1 is loopback, which the program never sends through a
// proxy. nginx runs as this test's own process with a configuration in the test's private folder.

#include "support/cli_runner.h"
#include "support/fault_fixture.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/settings.h"
#include "core/ui_strings.h"
#include "server/curl_setup.h"
#include "server/http_transport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kPassword[] = "wrench-1";
const char kOrigin[] = "127.0.0.2";

// The variables through which the environment names proxies, as curl reads them.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// A socket bound to a port of 127.0.0.1 (0: any free one); -1 when that fails.
int BoundSocket(int port, int& boundPort) {
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (descriptor < 0 || bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (descriptor >= 0)
            close(descriptor);
        return -1;
    }
    boundPort = ntohs(address.sin_port);
    return descriptor;
}

// A port of 127.0.0.1 that refuses every connection while the object lives: bound, never listening, so
// that nothing else can take it meanwhile. A proxy that is down.
class CDeadPort {
public:
    CDeadPort() : m_descriptor(BoundSocket(0, m_port)) {}
    ~CDeadPort() {
        if (m_descriptor >= 0)
            close(m_descriptor);
    }
    CDeadPort(const CDeadPort&) = delete;
    CDeadPort& operator=(const CDeadPort&) = delete;
    QString Address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    int m_port = 0;
    int m_descriptor;
};

bool Accepts(int port) {
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        descriptor >= 0 && ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (descriptor >= 0)
        close(descriptor);
    return connected;
}

QString NginxProgram() {
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    return onPath.isEmpty()
               ? QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
               : onPath;
}

// The configuration that the README gives for nginx: its one "nginx" block.
QString ReadmeNginxConfiguration() {
    const QString readme = QString::fromUtf8(ReadTestFile(QStringLiteral(ZELKA_README_PATH)));
    const QString opening = QStringLiteral("```nginx\n");
    const qsizetype start = readme.indexOf(opening);
    const qsizetype end = readme.indexOf(QStringLiteral("```"), start + opening.size());
    return start < 0 || end < 0 ? QString()
                                : readme.mid(start + opening.size(), end - start - opening.size());
}

// nginx with the README's cache in front of whatever server a request names, listening on a free port of
// 127.0.0.1, with everything it writes (cache, logs, temporary files) in a folder of its own.
class CNginxCache {
public:
    ~CNginxCache() { Stop(); }

    // Empty when it runs, else why not.
    QString Start(const QString& folder) {
        m_folder = folder;
        QDir(folder).removeRecursively();
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot make ") + folder;
        // A free port can be taken by someone else before nginx binds it: then another one is tried.
        QString why;
        for (int attempt = 0; attempt < 5; ++attempt) {
            int port = 0;
            const int held = BoundSocket(0, port);
            if (held < 0)
                return QStringLiteral("no free port on 127.0.0.1");
            close(held);
            why = StartOn(port);
            if (why.isEmpty())
                return why;
        }
        return why;
    }

    void Stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The master ends its workers on SIGTERM.
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString Address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // The lines of the README's access log so far.
    QStringList AccessLog() const {
        return QString::fromUtf8(ReadTestFile(m_folder + QStringLiteral("/access.log")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString StartOn(int port) {
        QString site = ReadmeNginxConfiguration();
        if (site.isEmpty())
            return QStringLiteral("the README gives no nginx configuration");
        // Where the README's workshop setting differs from the test's.
        const std::pair<QString, QString> replacements[] = {
            {QStringLiteral("listen 3128;"), QStringLiteral("listen 127.0.0.1:%1;").arg(port)},
            {QStringLiteral("allow 192.168.1.0/24;"), QStringLiteral("allow 127.0.0.1;")},
            {QStringLiteral("resolver 192.168.1.1;"), QStringLiteral("resolver 127.0.0.1;")},
            {QStringLiteral("/var/cache/nginx/zelka-update"), m_folder + QStringLiteral("/cache")},
            {QStringLiteral("/var/log/nginx/zelka-update.log"), m_folder + QStringLiteral("/access.log")},
        };
        for (const auto& [workshop, test] : replacements) {
            if (site.count(workshop) != 1)
                return QStringLiteral("the README's nginx configuration does not hold \"%1\" once")
                    .arg(workshop);
            site.replace(workshop, test);
        }
        const QString folder = m_folder;
        QString main = QStringLiteral("daemon off;\nmaster_process on;\nworker_processes 1;\n");
        // Workers of a master started by root would otherwise run as a user who cannot reach this folder.
        if (geteuid() == 0)
            main += QStringLiteral("user root;\n");
        main += QStringLiteral(
                    "pid %1/nginx.pid;\nerror_log %1/error.log;\nevents { worker_connections 64; }\n"
                    "http {\n"
                    "client_body_temp_path %1/client_body;\nproxy_temp_path %1/proxy;\n"
                    "fastcgi_temp_path %1/fastcgi;\nuwsgi_temp_path %1/uwsgi;\nscgi_temp_path %1/scgi;\n")
                    .arg(folder) +
                site + QStringLiteral("}\n");
        const QString configuration = folder + QStringLiteral("/nginx.conf");
        WriteTestFile(configuration, main.toUtf8());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(NginxProgram(), {QStringLiteral("-e"), folder + QStringLiteral("/error.log"),
                                         QStringLiteral("-p"), folder, QStringLiteral("-c"), configuration});
        if (!m_process.waitForStarted())
            return QStringLiteral("nginx did not start: ") + m_process.errorString();
        for (int wait = 0; wait < 1000; ++wait) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            if (Accepts(port)) {
                m_port = port;
                return QString();
            }
            QThread::msleep(10);
        }
        Stop();
        return QStringLiteral("nginx did not listen: ") + QString::fromUtf8(m_process.readAll()) +
               QString::fromUtf8(ReadTestFile(folder + QStringLiteral("/error.log")));
    }

    QProcess m_process;
    QString m_folder;
    int m_port = 0;
};

} // namespace

class TestSharedDownload : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CFaultCatalogue> m_catalogue;
    std::unique_ptr<CServerFixture> m_origin;
    QString m_program;
    QString m_cannotRun; // why the runs through nginx cannot be made here

    void WriteProgramSettings(const QByteArray& lines) const {
        WriteTestFile(QFileInfo(m_program).absolutePath() + QStringLiteral("/option.ini"),
                      "[SERVER]\n" + lines);
    }

    // One computer of the workshop (its own package cache and temporary folder) runs zelka-update with
    // arguments on a card of its own, with the environment's proxy variables given.
    CliRun Run(const QString& computer, const QString& card, const QStringList& arguments,
               const QProcessEnvironment& proxies = QProcessEnvironment()) const {
        const QString home = TestRootFolder() + QStringLiteral("/computer-") + computer;
        for (const QString& folder : {home + QStringLiteral("/cache"), home + QStringLiteral("/tmp"), card})
            QDir().mkpath(folder);
        QProcessEnvironment environment = proxies;
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        const QStringList standard = {QStringLiteral("--server"), m_origin->BaseUrl(),
                                      QStringLiteral("--user"),   QStringLiteral("mechanic"),
                                      QStringLiteral("--card"),   card};
        return RunProgram(m_program, standard + arguments, kPassword, QByteArray(), environment);
    }

    // What the update server answered for each path below /files/packages/, in order.
    std::map<std::string, std::vector<int>> PackageAnswers() const {
        std::map<std::string, std::vector<int>> answers;
        for (const StandInRequest& request : m_origin->Server().RequestLog()) {
            if (request.path.rfind("/files/packages/", 0) == 0)
                answers[request.path].push_back(request.status);
        }
        return answers;
    }

    int Requests(const std::string& path) const {
        int count = 0;
        for (const StandInRequest& request : m_origin->Server().RequestLog())
            count += request.path == path ? 1 : 0;
        return count;
    }

    void VerifyCardUpdated(const QString& card) const {
        for (const Files* files : {&m_catalogue->launcher, &m_catalogue->alpha, &m_catalogue->beta})
            QCOMPARE(FilesDiffering(card, *files), QStringList());
    }

    // Gives this process's own transfers [SERVER] proxy=setting, or no such key when setting is null.
    static void UseProxySetting(const QString& setting) {
        const QString settings = TestRootFolder() + QStringLiteral("/proxy-option.ini");
        WriteTestFile(settings,
                      setting.isNull() ? QByteArray() : "[SERVER]\nproxy=" + setting.toUtf8() + '\n');
        SetSettingsFilePathForTesting(settings);
        ApplyTransportSettings();
    }

private slots:
    void initTestCase() {
        LoadStringFile(QStringLiteral("en"));
        m_catalogue = std::make_unique<CFaultCatalogue>(TestRootFolder() + QStringLiteral("/packages"));
        m_origin = std::make_unique<CServerFixture>(m_catalogue->catalogue, kOrigin);
        const QString folder = TestRootFolder() + QStringLiteral("/cli");
        QVERIFY(QDir().mkpath(folder));
        m_program = folder + QStringLiteral("/zelka-update");
        QVERIFY(QFile::copy(QStringLiteral(ZELKA_CLI_PATH), m_program));
        if (!m_origin->Started())
            m_cannotRun =
                QStringLiteral("cannot serve on %1: %2")
                    .arg(QLatin1String(kOrigin), QString::fromStdString(m_origin->Server().LastError()));
        else if (NginxProgram().isEmpty())
            m_cannotRun = QStringLiteral("nginx is not installed (Debian: nginx-light)");
    }

    void init() {
        WriteProgramSettings({});
        if (m_origin->Started())
            m_origin->Server().ClearRequestLog();
    }

    void cleanup() { QCOMPARE(LeftoverTempFiles(), QStringList()); }

    void cleanupTestCase() { m_origin.reset(); }

    // Two computers update a card each through the cache, whether the environment or the settings name it:
    // the update server sends each package once, while every per-member answer (the login, the catalogue)
    // still comes from it for each computer. The first computer's next card asks the cache whether its
    // packages changed, and the cache answers that itself (304).
    void twoComputersShareOneDownload_data() {
        QTest::addColumn<bool>("fromSettings");
        QTest::newRow("http_proxy") << false;
        QTest::newRow("[SERVER] proxy") << true;
    }
    void twoComputersShareOneDownload() {
        QFETCH(bool, fromSettings);
        if (!m_cannotRun.isEmpty())
            QSKIP(qPrintable(m_cannotRun));
        const QString tag = QString::fromLatin1(fromSettings ? "settings" : "environment");
        CNginxCache cache;
        const QString why = cache.Start(TestRootFolder() + QStringLiteral("/nginx-") + tag);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QProcessEnvironment proxies;
        if (fromSettings)
            WriteProgramSettings("proxy=" + cache.Address().toUtf8() + '\n');
        else
            proxies.insert(QStringLiteral("http_proxy"), cache.Address());
        const QString cards = TestRootFolder() + QStringLiteral("/cards-") + tag;
        for (const QString& computer : {QStringLiteral("1"), QStringLiteral("2")}) {
            const CliRun run = Run(tag + computer, cards + computer, {QStringLiteral("update")}, proxies);
            QVERIFY2(run.status == 0, qPrintable(run.err));
            VerifyCardUpdated(cards + computer);
        }
        const std::map<std::string, std::vector<int>> answers = PackageAnswers();
        QCOMPARE(answers.size(), size_t(3)); // Launcher, Alpha and Beta
        for (const auto& [path, statuses] : answers)
            QVERIFY2(statuses == std::vector<int>{200}, path.c_str());
        QCOMPARE(Requests("/autodown/login"), 2);
        QCOMPARE(Requests("/autodown/listinfo"), 2);

        const qsizetype logged = cache.AccessLog().size();
        const CliRun again =
            Run(tag + QStringLiteral("1"), cards + QStringLiteral("3"), {QStringLiteral("update")}, proxies);
        QVERIFY2(again.status == 0, qPrintable(again.err));
        VerifyCardUpdated(cards + QStringLiteral("3"));
        QCOMPARE(PackageAnswers(), answers);
        int unchanged = 0;
        for (const QString& line : cache.AccessLog().mid(logged))
            unchanged +=
                line.contains(QLatin1String("/files/packages/")) && line.contains(QLatin1String("\" 304 "));
        QCOMPARE(unchanged, 3);
    }

    // A session's token in a package's address says who asks, not which package: the cache keeps one copy
    // for every member, and other query parameters still tell packages apart.
    void cacheKeyLeavesTheTokenOut() {
        if (!m_cannotRun.isEmpty())
            QSKIP(qPrintable(m_cannotRun));
        CNginxCache cache;
        const QString why = cache.Start(TestRootFolder() + QStringLiteral("/nginx-token"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        UseProxySetting(cache.Address());
        const QString package = m_origin->BaseUrl() + QStringLiteral("/files/") + QLatin1String(kAlphaFile);
        const QString target = TestRootFolder() + QStringLiteral("/token-download");
        for (const char* query :
             {"?token=tok-one", "?token=tok-two", "?path=x&token=tok-one", "?path=x&Token=tok-3", "?path=y"})
            QVERIFY2(
                DownloadToFile(package + QLatin1String(query), target, {}, nullptr, SharedCache::MayAnswer),
                query);
        UseProxySetting(QString());
        QFile::remove(target);
        // The first two, then the two with path=x, then path=y.
        QCOMPARE(Requests(Served(kAlphaFile)), 3);
    }

    // Which proxy a run takes, seen from outside: through the cache (its log grows), direct, or into a proxy
    // that is down, which the failure message names (without the credentials its address carries).
    void proxyChoice_data() {
        QTest::addColumn<QString>("httpProxy"); // "cache", "dead" or empty
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<QString>("setting"); // null: no key; "cache", "dead", "dead with credentials", ""
        QTest::addColumn<QString>("outcome"); // "through the cache", "direct", or the proxy the message names
        const QString cache = QStringLiteral("cache");
        const QString dead = QStringLiteral("dead");
        const QString through = QStringLiteral("through the cache");
        const QString direct = QStringLiteral("direct");
        QTest::newRow("http_proxy") << cache << QString() << QString() << through;
        QTest::newRow("setting over a dead http_proxy") << dead << QString() << cache << through;
        QTest::newRow("dead setting over http_proxy") << cache << QString() << dead << dead;
        QTest::newRow("credentials left out")
            << cache << QString() << QStringLiteral("dead with credentials") << dead;
        QTest::newRow("empty setting: no proxy") << dead << QString() << QStringLiteral("") << direct;
        QTest::newRow("dead http_proxy") << dead << QString() << QString() << dead;
        QTest::newRow("no_proxy names the server")
            << dead << QStringLiteral("example.test, 127.0.0.2") << QString() << direct;
        QTest::newRow("no_proxy=*") << dead << QStringLiteral("*") << QString() << direct;
    }
    void proxyChoice() {
        QFETCH(QString, httpProxy);
        QFETCH(QString, noProxy);
        QFETCH(QString, setting);
        QFETCH(QString, outcome);
        if (!m_cannotRun.isEmpty())
            QSKIP(qPrintable(m_cannotRun));
        CNginxCache cache;
        const QString why = cache.Start(TestRootFolder() + QStringLiteral("/nginx-choice"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const CDeadPort deadPort;
        const auto address = [&](const QString& name) {
            if (name == QLatin1String("cache"))
                return cache.Address();
            if (name == QLatin1String("dead"))
                return deadPort.Address();
            if (name == QLatin1String("dead with credentials"))
                return deadPort.Address().replace(QLatin1String("//"), QLatin1String("//fitter:s3cret@"));
            return name;
        };
        QProcessEnvironment proxies;
        if (!httpProxy.isEmpty())
            proxies.insert(QStringLiteral("http_proxy"), address(httpProxy));
        if (!noProxy.isEmpty())
            proxies.insert(QStringLiteral("no_proxy"), noProxy);
        if (!setting.isNull())
            WriteProgramSettings("proxy=" + address(setting).toUtf8() + '\n');
        const CliRun run = Run(QStringLiteral("choice"), TestRootFolder() + QStringLiteral("/card-choice"),
                               {QStringLiteral("list")}, proxies);
        const bool throughCache = !cache.AccessLog().isEmpty();
        if (outcome == QLatin1String("through the cache") || outcome == QLatin1String("direct")) {
            QVERIFY2(run.status == 0, qPrintable(run.err));
            QCOMPARE(throughCache, outcome == QLatin1String("through the cache"));
            QCOMPARE(Requests("/autodown/login"), 1);
        } else {
            QVERIFY(run.status != 0);
            QVERIFY(!throughCache);
            QCOMPARE(Requests("/autodown/login"), 0);
            const QString message = FinalMessageLine(run);
            QVERIFY2(message.endsWith(LookupText("net_throughproxy").arg(address(outcome))),
                     qPrintable(message));
            QVERIFY2(!run.err.contains(QLatin1String("s3cret")), qPrintable(run.err));
        }
    }

    // The proxy a failure message names is the one curl took: curl's reading of the environment and its
    // no-proxy list, with [SERVER] proxy over the environment.
    void proxyForAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("setting"); // null: no key
        QTest::addColumn<QString>("expected");
        const QString server = QStringLiteral("http://update.example.test/autodown/login");
        const QString p = QStringLiteral("http://10.0.0.5:3128");
        const QString e = QStringLiteral("http_proxy=") + p;
        QTest::newRow("http_proxy") << server << QStringList{e} << QString() << p;
        QTest::newRow("HTTP_PROXY is never read")
            << server << QStringList{QStringLiteral("HTTP_PROXY=") + p} << QString() << QString();
        QTest::newRow("HTTPS_PROXY for https")
            << QStringLiteral("https://update.example.test/x")
            << QStringList{QStringLiteral("HTTPS_PROXY=") + p} << QString() << p;
        QTest::newRow("https_proxy is not http's")
            << server << QStringList{QStringLiteral("https_proxy=") + p} << QString() << QString();
        QTest::newRow("ALL_PROXY") << server << QStringList{QStringLiteral("ALL_PROXY=") + p} << QString()
                                   << p;
        QTest::newRow("an empty http_proxy is none")
            << server << QStringList{QStringLiteral("http_proxy="), QStringLiteral("all_proxy=") + p}
            << QString() << QString();
        for (const char* host : {"127.0.0.1", "localhost", "[::1]"})
            QTest::addRow("loopback %s", host) << QStringLiteral("http://%1:8080/x").arg(QLatin1String(host))
                                               << QStringList{e} << p << QString();
        QTest::newRow("another loopback address")
            << QStringLiteral("http://127.0.0.2:8080/x") << QStringList{e} << QString() << p;
        QTest::newRow("no_proxy domain and below")
            << QStringLiteral("http://files.example.test/x")
            << QStringList{e, QStringLiteral("no_proxy=.example.test.")} << QString() << QString();
        QTest::newRow("no_proxy domain is no suffix")
            << QStringLiteral("http://otherexample.test/x")
            << QStringList{e, QStringLiteral("no_proxy=example.test")} << QString() << p;
        QTest::newRow("NO_PROXY network")
            << QStringLiteral("http://10.20.30.40/x")
            << QStringList{e, QStringLiteral("NO_PROXY=a.test 10.0.0.0/8")} << QString() << QString();
        QTest::newRow("outside the network")
            << QStringLiteral("http://11.20.30.40/x") << QStringList{e, QStringLiteral("NO_PROXY=10.0.0.0/8")}
            << QString() << p;
        QTest::newRow("no_proxy=*") << server << QStringList{e, QStringLiteral("no_proxy=*")} << QString()
                                    << QString();
        QTest::newRow("setting over http_proxy")
            << server << QStringList{e} << QStringLiteral("http://192.168.1.2:8080")
            << QStringLiteral("http://192.168.1.2:8080");
        QTest::newRow("empty setting") << server << QStringList{e} << QStringLiteral("") << QString();
        QTest::newRow("no_proxy over the setting")
            << server << QStringList{QStringLiteral("no_proxy=update.example.test")} << p << QString();
    }
    void proxyForAddress() {
        QFETCH(QString, url);
        QFETCH(QStringList, environment);
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        for (const char* name : kProxyVariables)
            qunsetenv(name);
        for (const QString& assignment : environment)
            qputenv(assignment.section(QLatin1Char('='), 0, 0).toLatin1().constData(),
                    assignment.section(QLatin1Char('='), 1).toUtf8());
        UseProxySetting(setting);
        const QString chosen = ProxyForAddress(url);
        for (const char* name : kProxyVariables)
            qunsetenv(name);
        UseProxySetting(QString());
        QCOMPARE(chosen, expected);
    }

    void proxyShownWithoutCredentials_data() {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("http://10.0.0.5:3128")
                               << QStringLiteral("http://10.0.0.5:3128");
        QTest::newRow("user and password")
            << QStringLiteral("http://fitter:s3cret@10.0.0.5:3128") << QStringLiteral("http://10.0.0.5:3128");
        QTest::newRow("@ and / in the password") << QStringLiteral("http://fitter:s3/c@ret@proxy.test:3128/")
                                                 << QStringLiteral("http://proxy.test:3128/");
        QTest::newRow("without a scheme")
            << QStringLiteral("fitter:s3cret@10.0.0.5:3128") << QStringLiteral("10.0.0.5:3128");
    }
    void proxyShownWithoutCredentials() {
        QFETCH(QString, proxy);
        QFETCH(QString, shown);
        QCOMPARE(ProxyShownAs(proxy), shown);
    }
};

ZELKA_TEST_MAIN(TestSharedDownload)
#include "test_shared_download.moc"
