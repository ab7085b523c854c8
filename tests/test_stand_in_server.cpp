#include "support/server_fixture.h"
#include "support/test_support.h"

#include "platform/temp_folder.h"
#include "server/http_transport.h"

#include <QDateTime>
#include <QTimeZone>

#include <curl/curl.h>
#include <json/writer.h>

#include <map>

namespace {

// One answer to a file request as curl saw it.
struct FileAnswer {
    // Kept apart from the status because the two can disagree: an answer cut off midway has status
    // 206 and still ends in a curl error.
    CURLcode result = CURLE_OK;
    long status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    QByteArray body;

    // Expects the name in lower case, as the map stores it. A missing header gives a null string,
    // which compares equal to an empty one, so tests can check for absence by comparing with
    // QString().
    QString Header(const char* name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? QString() : QString::fromStdString(found->second);
    }
};

// Fetches an address with the given request headers ("Name: value"), straight through curl, so that the
// server's answer is seen as it is.
FileAnswer FetchWithHeaders(const std::string& url, const QStringList& headers, long timeoutMs = 10000) {
    FileAnswer answer;
    CURL* curl = curl_easy_init();
    curl_slist* sent = nullptr;
    // curl_slist_append copies the text, so the temporary UTF-8 bytes may go at once. With no
    // headers the list stays null and curl sends just its own.
    for (const QString& header : headers)
        sent = curl_slist_append(sent, header.toUtf8().constData());
    // The plus sign turns the lambda into a plain function pointer; curl_easy_setopt takes
    // variable arguments and could not convert a lambda object itself.
    const auto onHeader = +[](char* data, size_t size, size_t count, void* user) {
        const std::string line(data, size * count);
        const size_t colon = line.find(':');
        // The status line and the blank line that ends the headers have no colon and are skipped.
        // Splitting at the first colon keeps a value such as "07:08:09 GMT" in one piece. A header
        // sent twice keeps its last value.
        if (colon != std::string::npos) {
            const QString name = QString::fromStdString(line.substr(0, colon)).trimmed().toLower();
            const QString value = QString::fromStdString(line.substr(colon + 1)).trimmed();
            static_cast<FileAnswer*>(user)->headers[name.toStdString()] = value.toStdString();
        }
        // curl takes any other number than the one it passed in as a failure and ends the
        // transfer.
        return size * count;
    };
    const auto onBody = +[](char* data, size_t size, size_t count, void* user) {
        // Bytes are added as they arrive, so after a cut or a timeout the body holds what came
        // through until then.
        static_cast<FileAnswer*>(user)->body.append(data, qsizetype(size * count));
        return size * count;
    };
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, ""); // the server is on this machine, whatever the environment says
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, sent);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // This limits the whole transfer and not just a pause in it, so a server that stops sending
    // ends in CURLE_OPERATION_TIMEDOUT instead of hanging the test.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    answer.result = curl_easy_perform(curl);
    // Must be read before the handle is cleaned up. It is filled even when the transfer failed,
    // provided the status line had arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // The handle refers to this list during the transfer and does not own it, so it is freed here,
    // after curl_easy_perform.
    curl_slist_free_all(sent);
    curl_easy_cleanup(curl);
    return answer;
}

// The package ALPHA V1.0 of the small catalogue, 18 bytes, and the time the tests give it.
const char* const kAlphaFile = "packages/ALPHA/V1.0.bin";
// The range tests count in these bytes: "ALPHA" starts at offset 8, "V1.0" at offset 14, and the
// last byte is at 17.
const QByteArray kAlphaBytes = "package ALPHA V1.0";
// The same moment as in SetModificationTime, in the form HTTP headers use; the two have to be
// changed together.
const char* const kAlphaDate = "Thu, 06 May 2021 07:08:09 GMT";

// Setting the time needs an open file, and ReadWrite is used because WriteOnly alone would empty
// it. The time is a whole second in UTC, as HTTP dates carry no fractions and no local zone.
bool SetModificationTime(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9), QTimeZone::utc()),
                            QFileDevice::FileModificationTime);
}

} // namespace

// The stand-in server is what every later network test stands on: these check that it speaks the protocol
// from a fixture catalogue and that its faults look as they say.
class TestStandInServer : public QObject {
    Q_OBJECT

private:
    static Json::Value Call(const char* path, const QString& query) {
        Json::Value answer;
        if (!CallServer(CSession(), QLatin1String(path), query, QStringLiteral("test"), answer).Succeeded()) {
            answer = Json::Value(Json::objectValue);
            answer["callFailed"] = true;
        }
        return answer;
    }

    static std::string ToText(const Json::Value& value) {
        Json::StreamWriterBuilder builder;
        // An empty indentation puts the whole value on one line without blanks, so an answer can
        // be compared as one piece and an extra member in it would show.
        builder["indentation"] = "";
        return Json::writeString(builder, value);
    }

    // Downloads what an address answer points to.
    static QByteArray Fetch(const Json::Value& address) {
        const QString file = PrivateTempFolder() + QStringLiteral("fetched.bin");
        const bool ok = DownloadToFile(QString::fromStdString(address.asString()), file);
        // A failed download becomes a text of its own, which tests for refused files compare
        // against.
        const QByteArray bytes = ok ? ReadTestFile(file) : QByteArray("download failed");
        // Removed after the bytes are read and whether or not the download worked; otherwise
        // cleanup would find the file and fail the test.
        QFile::remove(file);
        return bytes;
    }

private slots:
    // Qt Test runs this after each test function and each data row, so a file left behind is
    // reported against the test that left it.
    void cleanup() { QCOMPARE(LeftoverTempFiles(), QStringList()); }

    void servesTheCatalogue() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        const Json::Value login =
            Call("/autodown/login?", QStringLiteral("memberAccount=mechanic&password=wrench%2D1"));
        // The query sent "wrench%2D1", so this succeeds only if the server decodes %2D to a hyphen
        // before it compares passwords.
        QCOMPARE(login["data"]["token"].asString(), std::string("tok-mechanic"));
        QCOMPARE(login["data"]["user"]["email"].asString(), std::string("mechanic@example.test"));

        const Json::Value brands =
            Call("/autodown/listinfo?", QStringLiteral("token=tok-mechanic&sns=A1&langId=1033&region=2"));
        QCOMPARE(brands["data"].size(), 2u);
        const Json::Value& alpha = brands["data"][0];
        QCOMPARE(alpha["carKindName"].asString(), std::string("Alpha"));
        QCOMPARE(alpha["path"].asString(), std::string("ALPHA"));
        QCOMPARE(alpha["carKindFiles"][1]["publishTime"].asString(), std::string("2020-03-04"));
        // Follows the way a client goes: the path from the brand list is exchanged for an address,
        // and that address is then downloaded.
        const QString versionPath = QString::fromStdString(alpha["carKindFiles"][0]["path"].asString());
        const Json::Value address = Call("/autodown/getdownloadurl?",
                                         QStringLiteral("path=") + versionPath + QStringLiteral("&region=2"));
        QCOMPARE(Fetch(address["data"]), QByteArray("package ALPHA V1.0"));

        const Json::Value packages =
            Call("/autodown/getfile4member?",
                 QStringLiteral("token=tok-mechanic&sns=A1&fileFolderType=0&region=2&langId=1033"));
        QCOMPARE(packages["data"][1]["name"].asString(), std::string("ecudata"));
        // This number is the productInfoID that the menu calls below ask with.
        QCOMPARE(packages["data"][1]["productInfoID"].asInt(), 9);

        const Json::Value menu =
            Call("/autodown/getmenuconfig?", QStringLiteral("productInfoID=9&region=2&lang=en"));
        QVERIFY(Fetch(menu["data"]).startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
        // The same product in a language without a menu gives a code of its own and no address.
        QCOMPARE(Call("/autodown/getmenuconfig?", QStringLiteral("productInfoID=9&region=2&lang=de"))["code"]
                     .asInt(),
                 4044);

        const Json::Value custom = Call("/autodown/downcustom?", QStringLiteral("sn=A1&region=2"));
        // JsonCpp returns member names in sorted order, so the list can be compared directly, and
        // comparing all of it also shows that no further file is offered.
        QCOMPARE(custom["data"].getMemberNames(), (std::vector<std::string>{"b.txt", "sys/a.bin"}));
        QCOMPARE(Fetch(custom["data"]["sys/a.bin"]), QByteArray("custom a"));

        // Only the files the catalogue names are served.
        QCOMPARE(Fetch(Json::Value(fixture.Server().BaseUrl() + "/files/../catalogue.json")),
                 QByteArray("download failed"));
        QCOMPARE(Fetch(Json::Value(fixture.Server().BaseUrl() + "/files/catalogue.json")),
                 QByteArray("download failed"));
    }

    void accountCalls_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("code");
        // Each row has one thing wrong at most, so the code can be traced to it. Here member 7
        // asks for the name "owner", which belongs to another account.
        QTest::newRow("name taken") << QStringLiteral("/autodown/updateuser?")
                                    << QStringLiteral("memberID=7&memberAccount=owner") << 4004;
        QTest::newRow("e-mail without at sign")
            << QStringLiteral("/autodown/updateuser?") << QStringLiteral("memberID=7&email=a%2Eb") << 4050;
        // Code 0 means success in these calls; the phone number is sent encoded and stands for "1
        // 2".
        QTest::newRow("contact data changed") << QStringLiteral("/autodown/updateuser?")
                                              << QStringLiteral("memberID=7&phone=1%202&address=x") << 0;
        QTest::newRow("wrong old password")
            << QStringLiteral("/autodown/resetPassword?")
            << QStringLiteral("memberID=7&password=newpass&oldPassword=bad") << 4007;
        // The old password is right here, so the refusal is about the two-letter new one. The row
        // above has it the other way round.
        QTest::newRow("new password too short")
            << QStringLiteral("/autodown/resetPassword?")
            << QStringLiteral("memberID=7&password=ab&oldPassword=wrench%2D1") << 4009;
        // B2 is a scanner whose password member 7 may reset, as the next test shows, so the
        // refusal here is due to member 8.
        QTest::newRow("reset by a member who is no dealer")
            << QStringLiteral("/autodown/resetPasswordbytrader?") << QStringLiteral("memberID=8&sn=B2")
            << 4055;
        QTest::newRow("reset of an unknown scanner") << QStringLiteral("/autodown/resetPasswordbytrader?")
                                                     << QStringLiteral("memberID=7&sn=ZZ") << 3007;
        // The same number as for a wrong old password above: what a code means depends on the call
        // that returned it.
        QTest::newRow("reset of a scanner without owner")
            << QStringLiteral("/autodown/resetPasswordbytrader?") << QStringLiteral("memberID=7&sn=A1")
            << 4007;
    }
    void accountCalls() {
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(int, code);
        // A new server for each row, so the row that changes contact data cannot influence the
        // ones after it.
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // The Latin-1 copy of the path lives until the end of the full expression, which is long
        // enough for the call that takes its pointer.
        QCOMPARE(Call(path.toLatin1().constData(), query)["code"].asInt(), code);
    }

    void accountChangesShowOnTheAccountPage() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // The request names no new password; the server sets one itself, and the login below with
        // 123456 shows which.
        QCOMPARE(Call("/autodown/resetPasswordbytrader?", QStringLiteral("memberID=7&sn=B2"))["code"].asInt(),
                 0);
        QCOMPARE(
            Call("/autodown/login?", QStringLiteral("memberAccount=owner&password=123456"))["code"].asInt(),
            0);
        QCOMPARE(Call("/autodown/updateuser?", QStringLiteral("memberID=8&address=3%20New%20Road"))["code"]
                     .asInt(),
                 0);
        // Read last, so that it shows the changes made above. The page's id is not the member
        // number: the address set for member 8 appears on the page with id 2.
        const QByteArray page = Fetch(Json::Value(fixture.Server().BaseUrl() + "/en/user?id=2"));
        QVERIFY(page.contains(R"(id="id_address" value="3 New Road")"));
        QVERIFY(page.contains(R"(id="id_contact" value="owner")"));
    }

    void faultsLookAsTheySay() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        StandInFault once = StandInFault::Code(4000);
        once.times = 1;
        fixture.Server().InjectFault("/autodown/listlang", once);
        fixture.Server().InjectFault("/autodown/login", StandInFault::WrongType());
        const QString languages = QStringLiteral("token=tok-mechanic&sns=A1&lang=&memberID=7");
        QCOMPARE(ToText(Call("/autodown/listlang?", languages)), std::string(R"({"reader":4000})"));
        QCOMPARE(Call("/autodown/listlang?", languages)["reader"].asInt(), 0);
        const Json::Value login =
            Call("/autodown/login?", QStringLiteral("memberAccount=mechanic&password=wrench%2D1"));
        QCOMPARE(login["code"].asString(), std::string("0"));
        QCOMPARE(login["data"]["token"].asString(), std::string("tok-mechanic"));
        fixture.Server().ClearFaults();
        QCOMPARE(Call("/autodown/login?", QStringLiteral("memberAccount=x&password=y"))["code"].asInt(),
                 4000);

        // A silent server sends not even a status line, where a stalled one has sent its headers.
        fixture.Server().InjectFault("/autodown/listlang", StandInFault::Silent());
        const FileAnswer silent =
            FetchWithHeaders(fixture.Server().BaseUrl() + "/autodown/listlang", {}, 1000);
        QCOMPARE(silent.result, CURLE_OPERATION_TIMEDOUT);
        QCOMPARE(silent.status, 0L);
        QCOMPARE(fixture.Server().QueriesFor("/autodown/listlang").size(), size_t(3));
    }

    // Requests for the 18-byte package with the given headers; "{tag}" and "{date}" stand for the file's
    // current ETag and Last-Modified.
    void fileAnswersRangesAndConditions_data() {
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentRange");
        const QByteArray whole = kAlphaBytes;
        // Builds a row for the server in its normal mode. contentRange may be left out, and the
        // test then expects that header to be absent.
        const auto row = [](const char* name, const QStringList& headers, int status, const QByteArray& body,
                            const char* contentRange = "") {
            QTest::newRow(name) << false << headers << status << body << QString::fromLatin1(contentRange);
        };
        row("whole file", {}, 200, whole);
        row("same tag", {"If-None-Match: {tag}"}, 304, {});
        // If-None-Match takes a list, and it compares weakly: W/ before the tag does not prevent a
        // match.
        row("tag among others", {R"(If-None-Match: "a", W/{tag})"}, 304, {});
        row("any tag", {"If-None-Match: *"}, 304, {});
        // The date alone would give 304, but once If-None-Match is present the date is not looked
        // at.
        row("other tag outweighs the date", {R"(If-None-Match: "other")", "If-Modified-Since: {date}"}, 200,
            whole);
        row("not modified since", {"If-Modified-Since: {date}"}, 304, {});
        // The older RFC 850 date form, with the full weekday and a two-digit year, has to be
        // understood too.
        row("not modified since, old date form", {"If-Modified-Since: Thursday, 06-May-21 07:08:09 GMT"}, 304,
            {});
        // One second before the file's time, so the file counts as changed since then.
        row("modified since", {"If-Modified-Since: Thu, 06 May 2021 07:08:08 GMT"}, 200, whole);
        row("unreadable date", {"If-Modified-Since: yesterday"}, 200, whole);
        // Both ends of a range are included: from 8 to 17 is 10 bytes, and the number after the
        // slash is the size of the whole file.
        row("from an offset", {"Range: bytes=8-"}, 206, "ALPHA V1.0", "bytes 8-17/18");
        row("closed range", {"Range: bytes=8-12"}, 206, "ALPHA", "bytes 8-12/18");
        // An end past the file is cut back to the last byte, 17, and is no error.
        row("range beyond the end", {"Range: bytes=14-99"}, 206, "V1.0", "bytes 14-17/18");
        // Without a first number the range counts from the end: the last 4 of 18 bytes start at
        // 14.
        row("last bytes", {"Range: bytes=-4"}, 206, "V1.0", "bytes 14-17/18");
        // Offset 18 is one past the last byte, so there is nothing to send. The answer then names
        // just the size, from which a client can see that it already has the whole file.
        row("range from the end", {"Range: bytes=18-"}, 416, {}, "bytes */18");
        row("range under the same tag", {"Range: bytes=8-", "If-Range: {tag}"}, 206, "ALPHA V1.0",
            "bytes 8-17/18");
        row("range under the same date", {"Range: bytes=8-", "If-Range: {date}"}, 206, "ALPHA V1.0",
            "bytes 8-17/18");
        row("range under another tag", {"Range: bytes=8-", R"(If-Range: "other")"}, 200, whole);
        // If-Range compares strongly, unlike If-None-Match: a weak tag does not vouch for equal
        // bytes, so the whole file is sent.
        row("range under a weak tag", {"Range: bytes=8-", "If-Range: W/{tag}"}, 200, whole);
        // The date has to be the file's own; one second off is enough to lose the range.
        row("range under an older date", {"Range: bytes=8-", "If-Range: Thu, 06 May 2021 07:08:08 GMT"}, 200,
            whole);
        // From here on the Range header is one the server does not follow. It is ignored, not
        // refused, and the whole file comes with status 200.
        row("unreadable range", {"Range: bytes=abc"}, 200, whole);
        row("backwards range", {"Range: bytes=5-2"}, 200, whole);
        row("other unit", {"Range: items=1-2"}, 200, whole);
        row("several ranges", {"Range: bytes=0-1,4-5"}, 200, whole);
        // In plain mode the server acts like one that knows neither ranges nor conditions, so
        // headers that would give 206 or 304 above get the whole file.
        QTest::newRow("plain server: range")
            << true << QStringList{"Range: bytes=8-", "If-Range: {tag}"} << 200 << whole << QString();
        QTest::newRow("plain server: conditions")
            << true << QStringList{"If-None-Match: *", "If-Modified-Since: {date}"} << 200 << whole
            << QString();
    }
    void fileAnswersRangesAndConditions() {
        QFETCH(bool, plain);
        QFETCH(QStringList, headers);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, contentRange);
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        // Has to come before the first request, as the date headers and the expected Last-Modified
        // rely on this time.
        QVERIFY(SetModificationTime(fixture.CatalogueFolder() + "/" + kAlphaFile));
        const std::string url = fixture.Server().BaseUrl() + "/files/" + kAlphaFile;
        const QString tag = FetchWithHeaders(url, {}).Header("etag");
        // The quotes are part of the tag, and the rows put it into their headers as it is, so its
        // form is checked before it is used.
        QVERIFY(tag.size() > 2 && tag.startsWith('"') && tag.endsWith('"'));
        for (QString& header : headers)
            header.replace("{tag}", tag).replace("{date}", kAlphaDate);
        // Switched after the tag was fetched: in plain mode the server sends none, and "{tag}"
        // could not be filled in.
        fixture.Server().SetRangesAndValidatorsIgnored(plain);

        const FileAnswer answer = FetchWithHeaders(url, headers);
        // curl reports success for 304 and 416 as well, since by default a status is not an error
        // to it; the status is compared on its own.
        QCOMPARE(answer.result, CURLE_OK);
        QCOMPARE(answer.status, long(status));
        QCOMPARE(answer.body, body);
        QCOMPARE(answer.Header("content-range"), contentRange);
        // This header, the tag and the date are expected with each status in normal mode, 304 and
        // 416 included.
        QCOMPARE(answer.Header("accept-ranges"), plain ? QString() : QStringLiteral("bytes"));
        QCOMPARE(answer.Header("etag"), plain ? QString() : tag);
        QCOMPARE(answer.Header("last-modified"), plain ? QString() : QString::fromLatin1(kAlphaDate));
        // The last entry belongs to the second request; the first one only fetched the tag.
        const StandInRequest logged = fixture.Server().RequestLog().back();
        QCOMPARE(logged.status, status);
        QCOMPARE(logged.bodyBytes, int64_t(body.size()));
    }

    void aChangedFileGetsANewTag() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        const QString path = fixture.CatalogueFolder() + "/" + kAlphaFile;
        QVERIFY(SetModificationTime(path));
        const std::string url = fixture.Server().BaseUrl() + "/files/" + kAlphaFile;
        const QString oldTag = FetchWithHeaders(url, {}).Header("etag");
        // As many bytes and the same time: only the content tells.
        WriteTestFile(path, "package ALPHA V1.1");
        // Writing the file gave it a new time, so the old one is put back. Size and date now match
        // the former file, and a tag made from those two alone would not change.
        QVERIFY(SetModificationTime(path));

        const FileAnswer answer = FetchWithHeaders(url, {"If-None-Match: " + oldTag});
        QCOMPARE(answer.status, 200L);
        QCOMPARE(answer.body, QByteArray("package ALPHA V1.1"));
        QVERIFY(!answer.Header("etag").isEmpty());
        QVERIFY(answer.Header("etag") != oldTag);
        QCOMPARE(answer.Header("last-modified"), QString::fromLatin1(kAlphaDate));
        // A client holding the first 8 bytes of the old file must not get the tail of the new one,
        // so the old tag turns the request for the rest into a full download.
        const FileAnswer resumed = FetchWithHeaders(url, {"Range: bytes=8-", "If-Range: " + oldTag});
        QCOMPARE(resumed.status, 200L);
        QCOMPARE(resumed.body, QByteArray("package ALPHA V1.1"));
    }

    void rangesThroughFaultsAndTheSendRate() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        CStandInServer& server = fixture.Server();
        const std::string path = std::string("/files/") + kAlphaFile;
        const std::string url = server.BaseUrl() + path;
        const QStringList fromEight = {"Range: bytes=8-"};

        // A cut answer announces the range and sends the first bytes of it.
        server.InjectFault(path, StandInFault::CutShort(3));
        const FileAnswer cut = FetchWithHeaders(url, fromEight);
        // Ten bytes were announced and three arrived, which curl reports as a partial file
        // although the status is a proper 206.
        QCOMPARE(cut.result, CURLE_PARTIAL_FILE);
        QCOMPARE(cut.status, 206L);
        QCOMPARE(cut.Header("content-length"), QStringLiteral("10"));
        QCOMPARE(cut.Header("content-range"), QStringLiteral("bytes 8-17/18"));
        QCOMPARE(cut.body, QByteArray("ALP"));
        QCOMPARE(server.RequestLog().back().status, 206);
        // For a cut answer the log counts the bytes sent, not the length announced.
        QCOMPARE(server.RequestLog().back().bodyBytes, int64_t(3));

        // Takes the place of the cut on the same path without a call to ClearFaults in between.
        server.InjectFault(path, StandInFault::Stall(4));
        // One second in place of the usual ten: the answer stops after 4 bytes, and the timeout is
        // what ends this request.
        const FileAnswer stalled = FetchWithHeaders(url, fromEight, 1000);
        QCOMPARE(stalled.result, CURLE_OPERATION_TIMEDOUT);
        QCOMPARE(stalled.body, QByteArray("ALPH"));
        // Unlike the cut, a stalled answer is logged with its full 10 bytes although the client
        // received 4.
        QCOMPARE(server.RequestLog().back().bodyBytes, int64_t(10));

        // A body put in the answer's place carries none of the file's headers.
        server.InjectFault(path, StandInFault::Raw(500, "broken"));
        // The request still asks for a range, but the injected answer goes first and the file
        // plays no part in it.
        const FileAnswer raw = FetchWithHeaders(url, fromEight);
        QCOMPARE(raw.status, 500L);
        QCOMPARE(raw.body, QByteArray("broken"));
        QCOMPARE(raw.Header("content-range"), QString());
        QCOMPARE(raw.Header("etag"), QString());
        QCOMPARE(server.RequestLog().back().bodyBytes, int64_t(6));

        // Without this the injected 500 would still answer, and the send rate would not be tried
        // on the file.
        server.ClearFaults();
        server.SetFileSendRate(40);
        // Asks for 5 bytes from the middle, so that the paced sending has to respect both ends of
        // the range.
        const FileAnswer slow = FetchWithHeaders(url, {"Range: bytes=8-12"});
        QCOMPARE(slow.status, 206L);
        QCOMPARE(slow.body, QByteArray("ALPHA"));
        QCOMPARE(slow.Header("content-range"), QStringLiteral("bytes 8-12/18"));
    }

    void theLogTellsTheAnswer() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        CStandInServer& server = fixture.Server();
        const FileAnswer missing = FetchWithHeaders(server.BaseUrl() + "/files/catalogue.json", {});
        QCOMPARE(missing.status, 404L);
        QCOMPARE(server.RequestLog().back().status, 404);
        // The log counts the body of an error answer too, not just the bytes of files.
        QCOMPARE(server.RequestLog().back().bodyBytes, int64_t(missing.body.size()));

        // A log cleared while a request is answered gets no stray answer written into it.
        server.SetRequestHook([&server](const StandInRequest&) { server.ClearRequestLog(); });
        QCOMPARE(FetchWithHeaders(server.BaseUrl() + "/files/" + kAlphaFile, {}).status, 200L);
        QVERIFY(server.RequestLog().empty());
        // Taken out so that the next request stays in the log and the checks below have an entry
        // to look at.
        server.SetRequestHook({});
        QCOMPARE(FetchWithHeaders(server.BaseUrl() + "/files/" + kAlphaFile, {"Range: bytes=-4"}).status,
                 206L);
        // Exactly one entry: the request made under the hook left nothing behind, not even after
        // its answer was finished.
        QCOMPARE(server.RequestLog().size(), size_t(1));
        QCOMPARE(server.RequestLog().back().status, 206);
        QCOMPARE(server.RequestLog().back().bodyBytes, int64_t(4));
    }
};

ZELKA_TEST_MAIN(TestStandInServer)
#include "test_stand_in_server.moc"
