#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/ui_strings.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"
#include "server/http_transport.h"
#include "server/web_session.h"

#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <curl/curl.h>

// Lets a fault be a column type for addColumn and QFETCH. The macro has to stand at global scope
// and before the first use of the type in a table.
Q_DECLARE_METATYPE(StandInFault)

namespace {

// The package the fixture serves below /files/ and the body it sends for it when no fault answers.
const std::string kPackagePath = "packages/ALPHA/V1.0.bin";
const QByteArray kPackageBytes = "package ALPHA V1.0";

// Rows without a fault inject one that answers no request.
StandInFault NoFault() {
    StandInFault fault;
    fault.times = 0;
    return fault;
}

} // namespace

class TestHttpTransport : public QObject {
    Q_OBJECT

private:
    QString m_target;

    static QString FileUrl(CServerFixture& fixture, const std::string& path) {
        return fixture.BaseUrl() + QStringLiteral("/files/") + QString::fromStdString(path);
    }

private slots:
    // LookupText is used in the data functions too, so the strings have to be there before the
    // first table is built.
    void initTestCase() { LoadStringFile(QStringLiteral("en")); }

    void init() {
        m_target = PrivateTempFolder() + QStringLiteral("download.bin");
        // A file left by the row before could otherwise pass for this row's download.
        QFile::remove(m_target);
        // Puts back the defaults after stalledServerFailsTheCall has shortened them, even if that
        // case failed halfway.
        SetTransportLimits(TransportLimits());
    }

    void cleanup() {
        // No call may leave its answer file behind, whatever its outcome.
        QCOMPARE(LeftoverTempFiles(), QStringList());
    }

    void urlEncodeValue_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("space") << QStringLiteral("a b") << QStringLiteral("a%20b");
        // Everything but ASCII letters and digits becomes % and two upper-case hex digits,
        // including the marks - _ . ~ that URL rules would let stand.
        QTest::newRow("unreserved marks too")
            << QStringLiteral("x-y_z.w~") << QStringLiteral("x%2Dy%5Fz%2Ew%7E");
        QTest::newRow("utf-8 bytes") << QStringLiteral("é") << QStringLiteral("%C3%A9");
        QTest::newRow("letters and digits stay") << QStringLiteral("AZaz09") << QStringLiteral("AZaz09");
        QTest::newRow("query syntax")
            << QStringLiteral("&=?%+#/@") << QStringLiteral("%26%3D%3F%25%2B%23%2F%40");
        QTest::newRow("empty") << QString() << QString();
        // The limit of 256 counts UTF-8 bytes before encoding. 128 times é is 256 bytes and fits,
        // although the result has 768 characters; 129 times é is 258 bytes and does not. A value
        // over the limit gives an empty result, not a shortened one.
        QTest::newRow("256 bytes fit") << QString(256, QLatin1Char('a')) << QString(256, QLatin1Char('a'));
        QTest::newRow("128 two-byte characters fit")
            << QString(128, QChar(0xE9)) << QStringLiteral("%C3%A9").repeated(128);
        QTest::newRow("257 bytes are too long") << QString(257, QLatin1Char('a')) << QString();
        QTest::newRow("300 characters") << QString(300, QLatin1Char('a')) << QString();
        QTest::newRow("129 two-byte characters") << QString(129, QChar(0xE9)) << QString();
    }
    void urlEncodeValue() {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(UrlEncodeValue(value), encoded);
    }

    // Server values go into addresses with what cannot stand there encoded, and nothing else touched.
    void encodeAddressText_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("encoded");
        // A percent sign is left alone whether two hex digits follow it (%20) or not (%1.), and so
        // are the marks that structure an address. That is why text already encoded by
        // UrlEncodeValue can pass through without being encoded twice.
        QTest::newRow("a query as sent before stays byte for byte")
            << QStringLiteral("http://h:1/autodown/getdownloadurl?path=pkg/a%20b%1.bin&region=2")
            << QStringLiteral("http://h:1/autodown/getdownloadurl?path=pkg/a%20b%1.bin&region=2");
        QTest::newRow("blank") << QStringLiteral("http://h/files/LAND ROVER/V1.7z")
                               << QStringLiteral("http://h/files/LAND%20ROVER/V1.7z");
        QTest::newRow("control bytes") << QStringLiteral("a\tb\x7f") << QStringLiteral("a%09b%7F");
        QTest::newRow("bytes above 0x7F") << QStringLiteral("Comète") << QStringLiteral("Com%C3%A8te");
        // Unlike UrlEncodeValue, which encodes all punctuation, this encodes just what may not
        // stand in an address.
        QTest::newRow("characters an address never holds")
            << QStringLiteral("\"<>\\^`{|}") << QStringLiteral("%22%3C%3E%5C%5E%60%7B%7C%7D");
        QTest::newRow("encoded bytes are not encoded again")
            << QStringLiteral("LAND%20ROVER") << QStringLiteral("LAND%20ROVER");
    }
    void encodeAddressText() {
        QFETCH(QString, address);
        QFETCH(QString, encoded);
        QCOMPARE(EncodeAddressText(address), encoded);
    }

    void callAddress_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("address");
        QTest::newRow("bare host gets a scheme") << QStringLiteral("update.test") << QStringLiteral("a=1")
                                                 << QStringLiteral("http://update.test/autodown/login?a=1");
        QTest::newRow("https base kept") << QStringLiteral("https://update.test") << QStringLiteral("a=1")
                                         << QStringLiteral("https://update.test/autodown/login?a=1");
        QTest::newRow("http anywhere, even in the query, counts")
            << QStringLiteral("update.test") << QStringLiteral("next=http")
            << QStringLiteral("update.test/autodown/login?next=http");
    }
    void callAddress() {
        QFETCH(QString, base);
        QFETCH(QString, query);
        QFETCH(QString, address);
        UseServerBase(base);
        QCOMPARE(ServerCallAddress(CSession(), QStringLiteral("/autodown/login?"), query), address);
    }

    void callWithBareBaseReachesServer() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        UseServerBase(QStringLiteral("127.0.0.1:%1").arg(fixture.Server().Port()));
        Json::Value answer;
        QVERIFY(CallServer(CSession(), QStringLiteral("/autodown/login?"),
                           QStringLiteral("memberAccount=mechanic&password=x"), QStringLiteral("login"),
                           answer)
                    .Succeeded());
        QCOMPARE(answer["code"].asInt(), 4000);
    }

    void callServerAnswers_data() {
        QTest::addColumn<StandInFault>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        const int done = int(CCallResult::Kind::Done);
        const int unreadable = int(CCallResult::Kind::Unreadable);
        QTest::newRow("normal answer") << NoFault() << done << 4000;
        QTest::newRow("404 with an HTML page") << StandInFault::HttpError(404) << unreadable << 0;
        QTest::newRow("empty body") << StandInFault::Raw(200, "") << unreadable << 0;
        QTest::newRow("JSON error answer with status 500")
            << StandInFault::Raw(500, R"({"code":50000})") << done << 50000;
        QTest::newRow("not JSON") << StandInFault::NotJson() << unreadable << 0;
        QTest::newRow("cut short") << StandInFault::CutShort(5) << int(CCallResult::Kind::NoAnswer) << 0;
    }
    void callServerAnswers() {
        QFETCH(StandInFault, fault);
        QFETCH(int, kind);
        QFETCH(int, code);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        fixture.Server().InjectFault("/autodown/login", fault);
        Json::Value answer;
        const CCallResult result =
            CallServer(CSession(), QStringLiteral("/autodown/login?"), QStringLiteral("memberAccount=nobody"),
                       QStringLiteral("login"), answer);
        QCOMPARE(int(result.kind), kind);
        if (result.Succeeded())
            QCOMPARE(answer["code"].asInt(), code);
    }

    void callWithoutServerIsNotFetched() {
        CServerFixture fixture;
        const QString host = QStringLiteral("127.0.0.1:%1").arg(QUrl(fixture.BaseUrl()).port());
        fixture.Stop();
        Json::Value answer;
        const CCallResult result = CallServer(CSession(), QStringLiteral("/autodown/login?"), QString(),
                                              QStringLiteral("login"), answer);
        QCOMPARE(result.kind, CCallResult::Kind::NoAnswer);
        QCOMPARE(result.detail, LookupText("net_refused").arg(host));
    }

    // What the user is told of a transfer that failed: the host with its port, and the cause.
    void transferFailureNamesHostAndCause_data() {
        QTest::addColumn<int>("curlCode");
        QTest::addColumn<int>("osErrno");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString url = QStringLiteral("https://update.zelka.example:8443/autodown/login?x=1");
        const QString host = QStringLiteral("update.zelka.example:8443");
        // The expected texts hold the host and port but neither the path nor the query, where
        // account data may stand.
        QTest::newRow("host not found")
            << int(CURLE_COULDNT_RESOLVE_HOST) << 0 << url << LookupText("net_hostnotfound").arg(host);
        // curl reports one code for every failed connection, so the system's errno has to tell the
        // causes apart: ECONNREFUSED is a refusal, ETIMEDOUT a timeout, and others such as
        // EHOSTUNREACH get the general text with curl's own wording.
        QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << ECONNREFUSED << url
                                 << LookupText("net_refused").arg(host);
        QTest::newRow("connection timed out")
            << int(CURLE_COULDNT_CONNECT) << ETIMEDOUT << url << LookupText("net_timedout").arg(host);
        // A timeout that curl itself reports gives the same text as a connection the system timed
        // out.
        QTest::newRow("transfer timed out")
            << int(CURLE_OPERATION_TIMEDOUT) << 0 << url << LookupText("net_timedout").arg(host);
        QTest::newRow("certificate not trusted")
            << int(CURLE_PEER_FAILED_VERIFICATION) << 0 << url
            << LookupText("net_tls").arg(
                   host, QString::fromUtf8(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)));
        QTest::newRow("no route, without a port")
            << int(CURLE_COULDNT_CONNECT) << EHOSTUNREACH << QStringLiteral("http://10.9.8.7/x")
            << LookupText("net_failed")
                   .arg(QStringLiteral("10.9.8.7"),
                        QString::fromUtf8(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
        // An empty text means there is nothing to add about the transfer; the stopped transfer
        // below gives the same.
        QTest::newRow("an error status is the answer's to tell")
            << int(CURLE_HTTP_RETURNED_ERROR) << 0 << url << QString();
        QTest::newRow("a stop is the user's own") << int(CURLE_ABORTED_BY_CALLBACK) << 0 << url << QString();
    }
    void transferFailureNamesHostAndCause() {
        QFETCH(int, curlCode);
        QFETCH(int, osErrno);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(TransferFailureText(curlCode, osErrno, url), expected);
    }

    void downloads_data() {
        QTest::addColumn<StandInFault>("fault");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("package file") << NoFault() << true << kPackageBytes;
        // An empty body with status 200 is a successful download and leaves an empty file.
        QTest::newRow("empty body") << StandInFault::Raw(200, "") << true << QByteArray();
        QTest::newRow("404 page") << StandInFault::HttpError(404) << false << QByteArray();
        // CallServer accepts a JSON body with status 500, but here the status decides: an error
        // page must never be stored as a package.
        QTest::newRow("500 with a JSON body")
            << StandInFault::Raw(500, R"({"code":1})") << false << QByteArray();
        QTest::newRow("cut short") << StandInFault::CutShort(4) << false << QByteArray();
        // A redirect may lead to another http address, as downloadFollowsHttpRedirects shows, but
        // not to a local file.
        QTest::newRow("redirect to a file address")
            << StandInFault::Raw(302, "", "file:///etc/hostname") << false << QByteArray();
        // Not followed, so its body is no package.
        QTest::newRow("redirect without an address")
            << StandInFault::Raw(302, "moved") << false << QByteArray();
    }
    void downloads() {
        QFETCH(StandInFault, fault);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        fixture.Server().InjectFault("/files/" + kPackagePath, fault);
        // Whatever was at the target before must not survive as if it were the download.
        WriteTestFile(m_target, "older bytes");
        QCOMPARE(DownloadToFile(FileUrl(fixture, kPackagePath), m_target), ok);
        // The target exists exactly when the download succeeded, so a caller can rely on finding
        // no partial or older file after a failure.
        QCOMPARE(QFileInfo::exists(m_target), ok);
        if (ok)
            QCOMPARE(ReadTestFile(m_target), bytes);
    }

    // The reports count what reached the file; only a download that succeeded ends with the whole size.
    void downloadReportsItsProgress_data() {
        QTest::addColumn<StandInFault>("fault");
        QTest::addColumn<bool>("ok");
        const std::string body(3 * 1024 * 1024, 'x');
        QTest::newRow("whole body") << StandInFault::Raw(200, body) << true;
        QTest::newRow("404 page") << StandInFault::HttpError(404) << false;
        QTest::newRow("cut short") << StandInFault::CutShort(4) << false;
    }
    void downloadReportsItsProgress() {
        QFETCH(StandInFault, fault);
        QFETCH(bool, ok);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        fixture.Server().InjectFault("/files/" + kPackagePath, fault);
        QList<QPair<qint64, qint64>> reports;
        const bool downloaded =
            DownloadToFile(FileUrl(fixture, kPackagePath), m_target,
                           [&](qint64 received, qint64 total) { reports << qMakePair(received, total); });
        QCOMPARE(downloaded, ok);
        qint64 before = 0;
        // Received bytes never go down and never pass the total; a total of -1 means that the size
        // is not known.
        for (const auto& [received, total] : reports) {
            QVERIFY(received >= before);
            QVERIFY(total == -1 || received <= total);
            before = received;
        }
        if (ok) {
            const qint64 size = QFileInfo(m_target).size();
            QCOMPARE(size, qint64(3 * 1024 * 1024));
            // Success needs at least one report, and the last one must read 3145728 of 3145728.
            QCOMPARE(reports.last(), qMakePair(size, size));
        } else {
            // A failed download must never report the full size, since that would look like
            // completion. The package has 18 bytes and the cut comes after 4, so a report of 4 of
            // 18 is fine and 4 of 4 is not. No report at all passes too.
            for (const auto& [received, total] : reports)
                QVERIFY(received < total || total == -1);
        }
    }

    void downloadFollowsHttpRedirects() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // The location is a full address on the same fixture, so the download arrives in a second
        // request.
        fixture.Server().InjectFault(
            "/moved", StandInFault::Raw(302, "", fixture.Server().BaseUrl() + "/files/" + kPackagePath));
        QVERIFY(DownloadToFile(fixture.BaseUrl() + QStringLiteral("/moved"), m_target));
        QCOMPARE(ReadTestFile(m_target), kPackageBytes);
    }

    // A package may come from a shared cache on the way (a workshop's proxy): its requests, a kept package's
    // conditional one too, carry nothing that defeats such a cache. Every other download asks for the
    // server's own answer.
    void downloadSendsItsHeaders_data() {
        QTest::addColumn<int>("kind"); // 0: a file, 1: a package, 2: a package kept from before
        QTest::addColumn<bool>("fresh");
        QTest::newRow("file") << 0 << true;
        QTest::newRow("package") << 1 << false;
        QTest::newRow("kept package") << 2 << false;
    }
    void downloadSendsItsHeaders() {
        QFETCH(int, kind);
        QFETCH(bool, fresh);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        const QString url = FileUrl(fixture, kPackagePath);
        if (kind == 2) {
            CFileValidators known;
            known.etag = QStringLiteral("\"kept\"");
            QCOMPARE(DownloadKeptFile(url, m_target, KeptFile::WholeElsewhere, known).end,
                     KeptDownloadEnd::Fetched);
        } else {
            QVERIFY(DownloadToFile(url, m_target, {}, nullptr,
                                   kind == 1 ? SharedCache::MayAnswer : SharedCache::Bypassed));
        }
        const std::vector<StandInRequest> log = fixture.Server().RequestLog();
        QCOMPARE(log.size(), size_t(1));
        const std::map<std::string, std::string>& headers = log.front().headers;
        QCOMPARE(headers.at("user-agent"), std::string("Download From HTTP"));
        QCOMPARE(headers.at("accept"), std::string("*/*"));
        QCOMPARE(headers.count("cache-control") ? headers.at("cache-control") : std::string(),
                 std::string(fresh ? "no-cache" : ""));
        QCOMPARE(headers.count("pragma") ? headers.at("pragma") : std::string(),
                 std::string(fresh ? "no-cache" : ""));
        if (kind == 2)
            QCOMPARE(headers.at("if-none-match"), std::string("\"kept\""));
    }

    void refusedAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("file");
        QTest::newRow("file scheme") << QStringLiteral("file:///etc/hostname")
                                     << QStringLiteral("download.bin");
        QTest::newRow("other scheme")
            << QStringLiteral("ftp://127.0.0.1/x") << QStringLiteral("download.bin");
        QTest::newRow("empty address") << QString() << QStringLiteral("download.bin");
        QTest::newRow("empty file name") << QStringLiteral("http://127.0.0.1:1/x") << QString();
    }
    void refusedAddresses() {
        QFETCH(QString, url);
        QFETCH(QString, file);
        // An empty file name has to stay empty; joined to the folder it would become the folder's
        // path and test something else.
        const QString target = file.isEmpty() ? QString() : PrivateTempFolder() + file;
        QVERIFY(!DownloadToFile(url, target));
        // For the refused schemes this is the very path that was passed, so the refusal must come
        // before any file is created.
        QVERIFY(!QFileInfo::exists(m_target));
    }

    void stalledServerFailsTheCall() {
        // The stall limit comes down to one second so that the test does not wait a minute.
        SetTransportLimits({5, 100, 1});
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        fixture.Server().InjectFault("/files/" + kPackagePath, StandInFault::Stall(3));
        fixture.Server().InjectFault("/autodown/login", StandInFault::Stall());
        QVERIFY(!DownloadToFile(FileUrl(fixture, kPackagePath), m_target));
        QVERIFY(!QFileInfo::exists(m_target));
        Json::Value answer;
        const CCallResult result = CallServer(CSession(), QStringLiteral("/autodown/login?"), QString(),
                                              QStringLiteral("login"), answer);
        QCOMPARE(result.kind, CCallResult::Kind::NoAnswer);
        QCOMPARE(result.detail, LookupText("net_timedout")
                                    .arg(QStringLiteral("127.0.0.1:%1").arg(QUrl(fixture.BaseUrl()).port())));
    }

    // A stop request ends a transfer that nothing else would end: no answer comes, and the stall limit is an
    // hour away.
    void aStopEndsATransferThatGetsNoAnswer_data() {
        QTest::addColumn<bool>("pageRead");
        QTest::newRow("call") << false;
        QTest::newRow("page read of the web session") << true;
    }
    void aStopEndsATransferThatGetsNoAnswer() {
        QFETCH(bool, pageRead);
        SetTransportLimits({5, 100, 3600});
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        const char* const path = pageRead ? "/en/user" : "/autodown/login";
        fixture.Server().InjectFault(path, StandInFault::Silent());
        CWebSession session(SessionUserAgent(0));
        std::atomic<bool> ended{false};
        bool answered = true;
        CWorker worker;
        worker.Start([&] {
            QByteArray page;
            Json::Value answer;
            answered = pageRead ? session.ReadAll(fixture.BaseUrl() + QStringLiteral("/en/user?id=2"), page)
                                : CallServer(CSession(), QStringLiteral("/autodown/login?"), QString(),
                                             QStringLiteral("login"), answer)
                                      .Succeeded();
            ended = true;
        });
        QTRY_COMPARE(fixture.Server().QueriesFor(path).size(), size_t(1));
        worker.Control().RequestStop();
        QTRY_VERIFY(ended);
        worker.Join();
        QVERIFY(!answered);
    }

    void sessionUserAgent_data() {
        QTest::addColumn<quint64>("milliseconds");
        QTest::addColumn<QString>("userAgent");
        // The name is followed by the low 32 bits of the milliseconds as eight upper-case hex
        // digits: 3000 is 0xBB8 and gives 00000BB8. 0x100000BB8 loses its highest digit and gives
        // the same.
        QTest::newRow("3 s after boot") << quint64(3000) << QStringLiteral("BremHelper00000BB8");
        QTest::newRow("at boot") << quint64(0) << QStringLiteral("BremHelper00000000");
        QTest::newRow("upper case") << quint64(0xABCDEF) << QStringLiteral("BremHelper00ABCDEF");
        QTest::newRow("wraps at 32 bits") << quint64(0x100000BB8) << QStringLiteral("BremHelper00000BB8");
    }
    void sessionUserAgent() {
        QFETCH(quint64, milliseconds);
        QFETCH(QString, userAgent);
        QCOMPARE(SessionUserAgent(milliseconds), userAgent);
    }

    void sessionReadsPages() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        CWebSession session(SessionUserAgent(3000));
        QVERIFY(session.IsValid());
        QByteArray page;
        QString error;
        // The session sends the user agent it was built with, which the log confirms below: 3000
        // gives BremHelper00000BB8.
        QVERIFY(session.ReadAll(fixture.BaseUrl() + QStringLiteral("/en/user?id=2"), page, &error));
        QVERIFY(page.contains("id=\"id_contact\""));
        QCOMPARE(fixture.Server().RequestLog().front().headers.at("user-agent"),
                 std::string("BremHelper00000BB8"));
        // Whatever the status, the page is what the server sent.
        QVERIFY(session.ReadAll(fixture.BaseUrl() + QStringLiteral("/no/such/page"), page, &error));
        QVERIFY(page.contains("404"));
        // The session refuses file addresses as downloads do, and says why in error.
        QVERIFY(!session.ReadAll(QStringLiteral("file:///etc/hostname"), page, &error));
        QVERIFY(!error.isEmpty());
        fixture.Stop();
        // Cleared so that the text left by the refused file address cannot satisfy the last check.
        error.clear();
        QVERIFY(!session.ReadAll(fixture.BaseUrl() + QStringLiteral("/en/user?id=2"), page, &error));
        QVERIFY(!error.isEmpty());
    }

    void sessionKeepsCookiesBetweenReads() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        CWebSession session(SessionUserAgent(0));
        QByteArray page;
        QVERIFY(session.ReadAll(
            fixture.BaseUrl() + QStringLiteral("/autodown/login?memberAccount=owner&password=owner%2Dpw1"),
            page));
        // Another login without the session; the page follows the session's own cookie.
        Json::Value answer;
        QVERIFY(CallServer(CSession(), QStringLiteral("/autodown/login?"),
                           QStringLiteral("memberAccount=mechanic&password=wrench%2D1"),
                           QStringLiteral("login"), answer)
                    .Succeeded());
        QVERIFY(session.ReadAll(fixture.BaseUrl() + QStringLiteral("/en/user?id=2"), page));
        QVERIFY(page.contains(R"(id="id_contact" value="owner")"));
        CWebSession otherSession(SessionUserAgent(0));
        QVERIFY(otherSession.ReadAll(fixture.BaseUrl() + QStringLiteral("/en/user?id=2"), page));
        QVERIFY(page.contains(R"(id="id_contact" value="mechanic")"));
    }

    // A session starts without a web session; the copies of one share it, and it goes with the last of them.
    void webSessionLifetime() {
        std::weak_ptr<CWebSession> released;
        {
            CSession session;
            QVERIFY(!session.web);
            session.web = MakeWebSession();
            QVERIFY(session.web->UserAgent().startsWith(QLatin1String("BremHelper")));
            const CSession copy = session;
            QCOMPARE(copy.web, session.web);
            released = session.web;
            session = CSession();
            QVERIFY(!released.expired());
        }
        QVERIFY(released.expired());
    }
};

ZELKA_TEST_MAIN(TestHttpTransport)
#include "test_http_transport.moc"
