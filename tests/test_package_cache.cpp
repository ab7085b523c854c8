// The package cache against servers that misbehave as the stand-in server never does: one that ignores
// If-Range, one that tells packages apart only by the query, one that sends control characters in its
// validators; and against a cache that fills up, turns read-only or holds what it did not write. Each case
// checks what the caller's file holds, what the server was asked and what the user was told.

#include "support/fault_fixture.h"
#include "support/test_support.h"

#include "core/settings.h"
#include "core/ui_strings.h"
#include "engine/package_cache.h"
#include "platform/temp_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// One request as the scripted server read it: the request line and the headers, names in lower case. A
// lone CR ends a header line here as it does for many servers, so that a header smuggled into a value shows
// up as a header of its own.
struct CScriptedRequest {
    QByteArray target; // path and query
    QMap<QByteArray, QByteArray> headers;
};

// A loopback HTTP server that answers every request with the bytes its script gives (status line, headers
// and as much of the body as the script wants to send), then closes the connection. A body shorter than its
// Content-Length is a connection dropped half-way.
class CScriptedServer {
public:
    using Script = std::function<QByteArray(const CScriptedRequest&)>;

    explicit CScriptedServer(Script script) : m_script(std::move(script)) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, 8) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CScriptedServer() {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            close(m_listener);
    }

    bool Started() const { return m_port != 0; }
    QString Url(const QString& target) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(target);
    }
    QList<CScriptedRequest> Requests() const {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }
    void ClearRequests() {
        QMutexLocker lock(&m_mutex);
        m_requests.clear();
    }
    void SetScript(Script script) {
        QMutexLocker lock(&m_mutex);
        m_script = std::move(script);
    }

private:
    void Serve() {
        while (!m_stopping) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0)
                continue;
            const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            QByteArray head;
            char buffer[4096];
            while (!head.contains("\r\n\r\n")) {
                pollfd readable{connection, POLLIN, 0};
                if (poll(&readable, 1, 5000) <= 0)
                    break;
                const ssize_t got = read(connection, buffer, sizeof(buffer));
                if (got <= 0)
                    break;
                head.append(buffer, got);
            }
            CScriptedRequest request;
            head = head.left(head.indexOf("\r\n\r\n"));
            head.replace("\r\n", "\n");
            head.replace('\r', '\n');
            const QList<QByteArray> lines = head.split('\n');
            request.target = lines.value(0).split(' ').value(1);
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.insert(line.left(colon).trimmed().toLower(),
                                           line.mid(colon + 1).trimmed());
            }
            Script script;
            {
                QMutexLocker lock(&m_mutex);
                m_requests.append(request);
                script = m_script;
            }
            const QByteArray answer = script(request);
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t step =
                    write(connection, answer.constData() + sent, size_t(answer.size() - sent));
                if (step <= 0)
                    break;
                sent += step;
            }
            shutdown(connection, SHUT_RDWR);
            close(connection);
        }
    }

    mutable QMutex m_mutex;
    Script m_script;
    QList<CScriptedRequest> m_requests;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// An answer with its headers; sent stops the body after that many bytes (the connection drops).
QByteArray Answer(int status, const QList<QByteArray>& headers, const QByteArray& body, qsizetype sent = -1) {
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    for (const QByteArray& header : headers)
        answer += header + "\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return answer + (sent < 0 ? body : body.left(sent));
}

// A file as a server serves it that takes ranges and conditions but ignores If-Range: whatever version of
// the file the client holds a part of, it gets the rest of the current one.
struct CServedFile {
    QByteArray bytes;
    QList<QByteArray> validators;   // "ETag: ..." / "Last-Modified: ..." / "Date: ..." lines
    QList<QByteArray> rangeHeaders; // the validators a 206 carries; those of the file when left empty
    qsizetype cutAfter = -1;        // of the body's bytes, on the next answer only
};

QByteArray HeaderValue(const QList<QByteArray>& lines, const QByteArray& name) {
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

QByteArray Serve(CServedFile& file, const CScriptedRequest& request) {
    const qsizetype cut = std::exchange(file.cutAfter, -1);
    const QByteArray etag = HeaderValue(file.validators, "ETag");
    const QByteArray modified = HeaderValue(file.validators, "Last-Modified");
    const auto weakly = [](QByteArray tag) { return tag.startsWith("W/") ? tag.mid(2) : tag; };
    if (request.headers.contains("if-none-match")) {
        if (!etag.isEmpty() && weakly(request.headers.value("if-none-match")) == weakly(etag))
            return Answer(304, file.validators, QByteArray());
    } else if (!modified.isEmpty() && request.headers.value("if-modified-since") == modified) {
        return Answer(304, file.validators, QByteArray());
    }
    const QByteArray range = request.headers.value("range");
    if (range.startsWith("bytes=") && range.endsWith('-')) {
        const qsizetype first = range.mid(6).chopped(1).toLongLong();
        if (first < file.bytes.size()) {
            QList<QByteArray> headers = file.rangeHeaders.isEmpty() ? file.validators : file.rangeHeaders;
            headers << "Content-Range: bytes " + QByteArray::number(first) + '-' +
                           QByteArray::number(file.bytes.size() - 1) + '/' +
                           QByteArray::number(file.bytes.size());
            return Answer(206, headers, file.bytes.mid(first), cut);
        }
    }
    return Answer(200, file.validators, file.bytes, cut);
}

const QByteArray kOldDate = "Date: Mon, 01 Jan 2024 00:00:10 GMT";
const QByteArray kNewDate = "Date: Thu, 01 Feb 2024 00:00:10 GMT";

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class TestPackageCache : public QObject {
    Q_OBJECT

private:
    QString m_target;
    QStringList m_notices;

    bool Fetch(const QString& url) {
        return FetchPackage(url, m_target, {}, [this](const QString& text) { m_notices << text; });
    }

    static QString CacheRoot() { return PackageCacheFolder(); }

    // The one entry folder of the cache, with a trailing '/'.
    static QString OnlyEntry() {
        const QStringList folders = QDir(CacheRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return folders.size() == 1 ? CacheRoot() + folders.first() + QLatin1Char('/') : QString();
    }

    // Every byte the cache holds, for looking for what must never be written there.
    static QByteArray CacheBytes() {
        QByteArray bytes;
        QDirIterator files(CacheRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            bytes += ReadTestFile(files.next());
        return bytes;
    }

private slots:
    void initTestCase() { LoadStringFile(QStringLiteral("en")); }

    void init() {
        m_target = PrivateTempFolder() + QStringLiteral("package.bin");
        QFile::remove(m_target);
        m_notices.clear();
        QVERIFY(QDir(CacheRoot()).removeRecursively());
    }

    void cleanup() { QFile::remove(m_target); }

    // A download cut after 20 bytes, then the server's file replaced by another of the same length, and a
    // server that ignores If-Range: the rest of the new file must never be appended to the start of the old
    // one. Only a strong validator that the 206 repeats lets a part be continued; a part kept under weak
    // validators only is dropped without a range being asked. The package kept afterwards is the new one.
    void resumeNeverJoinsTwoVersions_data() {
        QTest::addColumn<QList<QByteArray>>("oldValidators");
        QTest::addColumn<QList<QByteArray>>("newValidators");
        QTest::addColumn<QList<QByteArray>>(
            "rangeHeaders"); // what the 206 says of itself; empty: newValidators
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("rangeAsked");
        const QByteArray oldModified = "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT";
        const QByteArray newModified = "Last-Modified: Thu, 01 Feb 2024 00:00:00 GMT";
        QTest::newRow("strong tags, file unchanged: resumed")
            << QList<QByteArray>{"ETag: \"v1\""} << QList<QByteArray>{"ETag: \"v1\""} << QList<QByteArray>()
            << false << true;
        QTest::newRow("strong tags, file replaced")
            << QList<QByteArray>{"ETag: \"v1\""} << QList<QByteArray>{"ETag: \"v2\""} << QList<QByteArray>()
            << true << true;
        QTest::newRow("206 that does not repeat the tag")
            << QList<QByteArray>{"ETag: \"v1\""} << QList<QByteArray>{"ETag: \"v2\""}
            << QList<QByteArray>{kNewDate} << true << true;
        QTest::newRow("weak tags") << QList<QByteArray>{"ETag: W/\"v1\""}
                                   << QList<QByteArray>{"ETag: W/\"v2\""} << QList<QByteArray>() << true
                                   << false;
        QTest::newRow("last-modified without a date")
            << QList<QByteArray>{oldModified} << QList<QByteArray>{newModified} << QList<QByteArray>() << true
            << false;
        QTest::newRow("last-modified in the second of its date")
            << QList<QByteArray>{oldModified, "Date: Mon, 01 Jan 2024 00:00:00 GMT"}
            << QList<QByteArray>{newModified, "Date: Thu, 01 Feb 2024 00:00:00 GMT"} << QList<QByteArray>()
            << true << false;
        QTest::newRow("last-modified older than its date, file replaced")
            << QList<QByteArray>{oldModified, kOldDate} << QList<QByteArray>{newModified, kNewDate}
            << QList<QByteArray>() << true << true;
        QTest::newRow("last-modified older than its date, file unchanged: resumed")
            << QList<QByteArray>{oldModified, kOldDate} << QList<QByteArray>{oldModified, kNewDate}
            << QList<QByteArray>() << false << true;
    }
    void resumeNeverJoinsTwoVersions() {
        QFETCH(QList<QByteArray>, oldValidators);
        QFETCH(QList<QByteArray>, newValidators);
        QFETCH(QList<QByteArray>, rangeHeaders);
        QFETCH(bool, replaced);
        QFETCH(bool, rangeAsked);
        const QByteArray oldBytes = NoiseBytes(40, 1);
        const QByteArray newBytes = replaced ? NoiseBytes(40, 2) : oldBytes;
        CServedFile file{oldBytes, oldValidators, {}, 20};
        QMutex fileLock;
        CScriptedServer server([&](const CScriptedRequest& request) {
            QMutexLocker lock(&fileLock);
            return Serve(file, request);
        });
        QVERIFY(server.Started());
        const QString url = server.Url(QStringLiteral("/files/pkg.bin"));
        QVERIFY(!Fetch(url));
        {
            QMutexLocker lock(&fileLock);
            file = CServedFile{newBytes, newValidators, rangeHeaders, -1};
        }
        server.ClearRequests();
        QVERIFY(Fetch(url));
        QCOMPARE(ReadTestFile(m_target), newBytes);
        const QList<CScriptedRequest> requests = server.Requests();
        QCOMPARE(requests.first().headers.contains("range"), rangeAsked);
        if (rangeAsked)
            QVERIFY(!requests.first().headers.value("if-range").startsWith("W/"));
        else
            QVERIFY(!requests.first().headers.contains("if-range"));
        const bool resumed = rangeAsked && !replaced;
        QCOMPARE(requests.size(), resumed || !rangeAsked ? 1 : 2);
        QCOMPARE(m_notices.size(), resumed ? 1 : 0);
        // The next card gets what the cache kept: the new package, whole.
        QVERIFY(Fetch(url));
        QCOMPARE(ReadTestFile(m_target), newBytes);
    }

    // Packages told apart only by the query (a server that sends Last-Modified alone, the same for both):
    // each has an entry of its own. The session's token is no part of the key and never reaches the disk.
    void entryIsKeyedOnTheWholeAddress() {
        const QByteArray modified = "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT";
        const QMap<QByteArray, QByteArray> packages{{"A", NoiseBytes(300, 3)}, {"B", NoiseBytes(300, 4)}};
        CScriptedServer server([&](const CScriptedRequest& request) {
            const QUrlQuery query(QUrl(QString::fromLatin1(request.target)));
            const QByteArray bytes = packages.value(query.queryItemValue(QStringLiteral("path")).toLatin1());
            if (request.headers.value("if-modified-since") == modified.mid(15))
                return Answer(304, {modified}, QByteArray());
            return Answer(bytes.isEmpty() ? 404 : 200, {modified, kNewDate}, bytes);
        });
        QVERIFY(server.Started());
        QVERIFY(Fetch(server.Url(QStringLiteral("/dl?path=A&token=secret-one"))));
        QCOMPARE(ReadTestFile(m_target), packages["A"]);
        QVERIFY(Fetch(server.Url(QStringLiteral("/dl?path=B&token=secret-one"))));
        QCOMPARE(ReadTestFile(m_target), packages["B"]);
        server.ClearRequests();
        // Another session asks for A again: the package kept for A is only checked.
        QVERIFY(Fetch(server.Url(QStringLiteral("/dl?token=secret-two&path=A"))));
        QCOMPARE(ReadTestFile(m_target), packages["A"]);
        QCOMPARE(server.Requests().size(), 1);
        QVERIFY(server.Requests().first().headers.contains("if-modified-since"));
        QCOMPARE(server.Requests().first().target, QByteArray("/dl?token=secret-two&path=A"));
        QStringList keys;
        for (const CPackageCacheEntry& entry : PackageCacheEntries())
            keys << entry.url;
        keys.sort();
        QCOMPARE(keys, QStringList({server.Url(QStringLiteral("/dl?path=A")),
                                    server.Url(QStringLiteral("/dl?path=B"))}));
        QVERIFY(!CacheBytes().contains("secret"));
        QVERIFY(m_notices.isEmpty());
    }

    // An entry left by an older version of the program (named after host and path only, its record without
    // a key) is never used for a package: the package comes from the server, and the old entry is the first
    // to go when the cache is over its limit.
    void entryOfAnOlderVersionIsNotUsed() {
        const QByteArray bytes = NoiseBytes(500, 8);
        CServedFile file{bytes, {"ETag: \"v1\""}, {}, -1};
        CScriptedServer server([&](const CScriptedRequest& request) { return Serve(file, request); });
        QVERIFY(server.Started());
        const QString url = server.Url(QStringLiteral("/files/pkg.bin"));
        const QByteArray oldName =
            QCryptographicHash::hash("127.0.0.1/files/pkg.bin", QCryptographicHash::Sha256).toHex().left(32) +
            "-pkg.bin";
        const QString oldEntry = CacheRoot() + QString::fromLatin1(oldName) + QLatin1Char('/');
        WriteTestFile(oldEntry + QStringLiteral("package"), QByteArray(1100 * 1000, 'o'));
        WriteTestFile(oldEntry + QStringLiteral("entry.json"),
                      "{\"url\": \"" + url.toUtf8() +
                          "\", \"etag\": \"\\\"v1\\\"\", \"length\": 1100000, "
                          "\"lastUse\": 1}\n");
        QVERIFY(Fetch(url));
        QCOMPARE(ReadTestFile(m_target), bytes);
        QVERIFY(!server.Requests().first().headers.contains("if-none-match"));
        QCOMPARE(PackageCacheEntries().size(), 1);
        QVERIFY(m_notices.isEmpty());
        // Room for one package: the old entry goes, the one just used stays.
        const QString settings = TestRootFolder() + QStringLiteral("/program/option.ini");
        WriteTestFile(settings, "[CACHE]\nmaxMB=1\n");
        SetSettingsFilePathForTesting(settings);
        const bool fetched = Fetch(url);
        SetSettingsFilePathForTesting(QString());
        QVERIFY(fetched);
        QVERIFY(!QFileInfo::exists(oldEntry));
        QCOMPARE(PackageCacheEntries().size(), 1);
    }

    // A validator with a control character would write a header of the server's choosing into the next
    // request: it counts as none, so the package is not kept and nothing of it is sent back.
    void controlCharacterInValidatorIsNeverSentBack() {
        const QByteArray bytes = NoiseBytes(100, 5);
        CScriptedServer server([&](const CScriptedRequest&) {
            return Answer(200, {"ETag: \"a\"\rX-Evil: 1", "Last-Modified: Mon, 01 Jan 2024\x01 00:00:00 GMT"},
                          bytes);
        });
        QVERIFY(server.Started());
        const QString url = server.Url(QStringLiteral("/files/pkg.bin"));
        QVERIFY(Fetch(url));
        QVERIFY(Fetch(url));
        QCOMPARE(ReadTestFile(m_target), bytes);
        for (const CScriptedRequest& request : server.Requests()) {
            QVERIFY(!request.headers.contains("x-evil"));
            QVERIFY(!request.headers.contains("if-none-match"));
            QVERIFY(!request.headers.contains("if-modified-since"));
        }
        QVERIFY(PackageCacheEntries().isEmpty());
    }

    // Whatever stands in an entry that the cache did not write there (a link, a folder, a damaged or foreign
    // record) is removed and reported, never followed, and the package is fetched anew. A file a link pointed
    // to keeps its bytes and its mode.
    void damagedEntryIsRemovedNeverFollowed_data() {
        QTest::addColumn<bool>("partKept"); // else the whole package is kept
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("causeKey");
        QTest::newRow("part is a link") << true << "package.part"
                                        << "link"
                                        << "cache_notfile";
        QTest::newRow("package is a link") << false << "package"
                                           << "link"
                                           << "cache_notfile";
        QTest::newRow("record is a link") << false << "entry.json"
                                          << "link"
                                          << "cache_notfile";
        QTest::newRow("part is a folder") << true << "package.part"
                                          << "folder"
                                          << "cache_notfile";
        QTest::newRow("package is a folder") << false << "package"
                                             << "folder"
                                             << "cache_notfile";
        QTest::newRow("record holds a control character") << false << "entry.json"
                                                          << "etag"
                                                          << "cache_badrecord";
        QTest::newRow("record holds an oversize value") << false << "entry.json"
                                                        << "oversize"
                                                        << "cache_badrecord";
        QTest::newRow("record of another address") << false << "entry.json"
                                                   << "foreign"
                                                   << "cache_foreign";
    }
    void damagedEntryIsRemovedNeverFollowed() {
        QFETCH(bool, partKept);
        QFETCH(QString, item);
        QFETCH(QString, damage);
        QFETCH(QString, causeKey);
        const QByteArray bytes = NoiseBytes(4000, 6);
        CServedFile file{bytes, {"ETag: \"v1\""}, {}, partKept ? 1000 : -1};
        QMutex fileLock;
        CScriptedServer server([&](const CScriptedRequest& request) {
            QMutexLocker lock(&fileLock);
            return Serve(file, request);
        });
        QVERIFY(server.Started());
        const QString url = server.Url(QStringLiteral("/files/pkg.bin"));
        QCOMPARE(Fetch(url), !partKept);
        const QString entry = OnlyEntry();
        QVERIFY(!entry.isEmpty());
        const QString path = entry + item;
        const QString outside = TestRootFolder() + QStringLiteral("/outside.bin");
        WriteTestFile(outside, "precious");
        QVERIFY(QFile::setPermissions(outside, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther));
        if (damage == QLatin1String("link")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(outside, path));
        } else if (damage == QLatin1String("folder")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inner")));
        } else {
            QByteArray record = ReadTestFile(path);
            if (damage == QLatin1String("etag"))
                record.replace("\"etag\"", "\"etag\" : \"\\\"v1\\\"\\r\\nX-Evil: 1\", \"was\"");
            else if (damage == QLatin1String("oversize"))
                record.replace("\"etag\"", "\"etag\" : \"" + QByteArray(2000, 'x') + "\", \"was\"");
            else
                record.replace("/files/pkg.bin", "/files/other.bin");
            WriteTestFile(path, record);
        }
        server.ClearRequests();
        m_notices.clear();
        QVERIFY(Fetch(url));
        QCOMPARE(ReadTestFile(m_target), bytes);
        QCOMPARE(ReadTestFile(outside), QByteArray("precious"));
        QCOMPARE(QFileInfo(outside).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QCOMPARE(m_notices,
                 QStringList{
                     LookupText("cacheentryremoved").arg(path, LookupText(causeKey.toLatin1().constData()))});
        for (const CScriptedRequest& request : server.Requests()) {
            QVERIFY(!request.headers.contains("x-evil"));
            QVERIFY(!request.headers.contains("range"));
        }
        // What the cache keeps now is its own again: the next fetch only asks whether the package changed.
        server.ClearRequests();
        m_notices.clear();
        QVERIFY(Fetch(url));
        QCOMPARE(ReadTestFile(m_target), bytes);
        QCOMPARE(server.Requests().size(), 1);
        QCOMPARE(server.Requests().first().headers.value("if-none-match"), QByteArray("\"v1\""));
        QVERIFY(m_notices.isEmpty());
    }

    // A cache that cannot be written (its file system full, or read-only) costs the cache, never the
    // package: it arrives the plain way, with one notice naming the cache folder and the cause, also when
    // the cache holds the package and only its record cannot be written.
    void cacheThatCannotBeWrittenIsPassedBy_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("error");
        QTest::newRow("no room for the package") << "package too large" << ENOSPC;
        QTest::newRow("no room for the record") << "file system full" << ENOSPC;
        QTest::newRow("read-only") << "read-only" << EROFS;
    }
    void cacheThatCannotBeWrittenIsPassedBy() {
        QFETCH(QString, fault);
        QFETCH(int, error);
        const QString cacheHome = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
        QVERIFY(cacheHome.startsWith(TestRootFolder()));
        const QString options = QStringLiteral("size=256k");
        CCardMount cacheMount(cacheHome, options);
        if (!cacheMount.Mounted())
            QSKIP(qPrintable(QStringLiteral("a tmpfs cannot be mounted here: ") + cacheMount.Error()));
        const QByteArray bytes =
            NoiseBytes(fault == QLatin1String("package too large") ? 600 * 1024 : 4000, 7);
        CServedFile file{bytes, {"ETag: \"v1\""}, {}, -1};
        CScriptedServer server([&](const CScriptedRequest& request) { return Serve(file, request); });
        QVERIFY(server.Started());
        const QString url = server.Url(QStringLiteral("/files/pkg.bin"));
        if (fault != QLatin1String("package too large")) {
            QVERIFY(Fetch(url));
            QVERIFY(m_notices.isEmpty());
            QCOMPARE(PackageCacheEntries().size(), 1);
        }
        if (fault == QLatin1String("file system full")) {
            QFile filler(cacheHome + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
        } else if (fault == QLatin1String("read-only")) {
            QVERIFY2(::mount("tmpfs", QFile::encodeName(cacheHome).constData(), "tmpfs",
                             MS_REMOUNT | MS_RDONLY, options.toLatin1().constData()) == 0,
                     std::strerror(errno));
        }
        for (int run = 0; run < 2; ++run) {
            m_notices.clear();
            QFile::remove(m_target);
            QVERIFY2(Fetch(url), qPrintable(m_notices.join(QLatin1Char('|'))));
            QCOMPARE(ReadTestFile(m_target), bytes);
            QCOMPARE(m_notices.size(), 1);
            QVERIFY2(m_notices.first().contains(QString::fromLocal8Bit(std::strerror(error))),
                     qPrintable(m_notices.first()));
            QVERIFY2(m_notices.first().contains(CacheRootPath()), qPrintable(m_notices.first()));
            if (fault == QLatin1String("file system full"))
                break; // the entry that could not be rewritten is gone, and its room with it
        }
    }

private:
    static QString CacheRootPath() {
        return QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + QStringLiteral("/zelka-update/packages");
    }
};

ZELKA_TEST_MAIN(TestPackageCache)
#include "test_package_cache.moc"
