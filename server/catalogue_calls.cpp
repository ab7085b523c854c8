#include "server/catalogue_calls.h"

#include "core/program_folder.h"
#include "core/safe_path.h"
#include "core/session.h"
#include "server/http_transport.h"
#include "server/json_answer.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <utility>
#include <vector>

namespace {

const char kListFailedKey[] = "expressxmlerror";

// Queries are filled in one pass, so that a '%' in a server-issued value (a percent-encoded path) is never
// taken for a placeholder.
QString Region(const CSession& session) {
    return QString::number(session.region);
}

// A call whose answer carries "data": data holds it when the call succeeded.
CCallResult CallForData(const CSession& session, const QString& path, const QString& query,
                        const QString& prefix, Json::Value& data) {
    Json::Value answer;
    const CCallResult called = CallServer(session, path, query, prefix, answer);
    if (!called.Succeeded())
        return called;
    int code = 0;
    const bool readable = ReadAnswer([&] {
        code = IntMember(answer, "code");
        // Taken over, not copied: a catalogue's "data" holds every brand with all its versions.
        if (code == 0 && answer.isObject() && answer.isMember("data"))
            data.swap(answer["data"]);
    });
    if (!readable)
        return CCallResult::Failed(CCallResult::Kind::Unreadable);
    return code == 0 ? CCallResult::Done() : CCallResult::RefusedWith(code, nullptr);
}

// The text in "data"; empty when the call failed or "data" is not a text (then Unreadable).
CCallResult CallForText(const CSession& session, const QString& path, const QString& query,
                        const QString& prefix, QString& text) {
    text.clear();
    Json::Value data;
    const CCallResult called = CallForData(session, path, query, prefix, data);
    if (!called.Succeeded())
        return called;
    if (!ReadAnswer([&] { text = TextValue(data); }))
        return CCallResult::Failed(CCallResult::Kind::Unreadable);
    return called;
}

CCallResult ListEntries(const CSession& session, const QString& path, const QString& query,
                        const QString& prefix, Json::Value& entries) {
    entries = Json::Value(Json::arrayValue);
    Json::Value data;
    CCallResult listed = CallForData(session, path, query, prefix, data);
    if (listed.Succeeded() && !data.isNull() && !data.isArray())
        listed = CCallResult::Failed(CCallResult::Kind::Unreadable);
    if (!listed.Succeeded()) {
        listed.messageKey = kListFailedKey;
        return listed;
    }
    if (!data.isNull())
        entries.swap(data);
    return listed;
}

bool FirstLineDeclaresEncoding(const QString& file) {
    QFile config(file);
    return config.open(QIODevice::ReadOnly | QIODevice::Text) && config.readLine().contains("encoding");
}

bool FetchCustomFile(const QString& stagingFolder, const std::string& name, const Json::Value& address) {
    const QString relativeName = QString::fromStdString(name);
    const QString target = JoinSafely(stagingFolder, relativeName);
    if (target.isEmpty()) {
        qDebug("custom files: \"%s\" refused: it would lie outside the staging folder",
               qUtf8Printable(relativeName));
        return false;
    }
    if (!address.isString())
        return false;
    // The address is used as the server gives it.
    return CreateFolderTree(QFileInfo(target).absolutePath()) &&
           DownloadToFile(QString::fromStdString(address.asString()), target);
}

} // namespace

CCallResult ListCatalogue(const CSession& session, const QString& languageId, Json::Value& entries) {
    const QString query = QStringLiteral("token=%1&sns=%2&langId=%3&region=%4")
                              .arg(session.token, session.selectedSn, languageId, Region(session));
    return ListEntries(session, QStringLiteral("/autodown/listinfo?"), query, QStringLiteral("subcar"),
                       entries);
}

CCallResult ListCommonFiles(const CSession& session, const QString& languageId, Json::Value& entries) {
    const QString query = QStringLiteral("token=%1&sns=%2&fileFolderType=0&region=%3&langId=%4")
                              .arg(session.token, session.selectedSn, Region(session), languageId);
    return ListEntries(session, QStringLiteral("/autodown/getfile4member?"), query, QStringLiteral("common"),
                       entries);
}

CCallResult GetDownloadUrl(const CSession& session, const QString& path, QString& url) {
    const QString query = QStringLiteral("path=%1&region=%2").arg(path, Region(session));
    return CallForText(session, QStringLiteral("/autodown/getdownloadurl?"), query, QStringLiteral("load"),
                       url);
}

CCallResult GetMenuConfig(const CSession& session, int32_t productInfoId, const QString& languageCode,
                          const QString& stagingFolder) {
    const QString targetFolder = stagingFolder.isEmpty()
                                     ? QString()
                                     : JoinSafely(stagingFolder, QStringLiteral("sys/") + languageCode);
    if (targetFolder.isEmpty())
        return CCallResult::Failed(CCallResult::Kind::Unreadable);
    const QString query = QStringLiteral("productInfoID=%1&region=%2&lang=%3")
                              .arg(QString::number(productInfoId), Region(session), languageCode);
    QString address;
    const CCallResult called = CallForText(session, QStringLiteral("/autodown/getmenuconfig?"), query,
                                           QStringLiteral("config"), address);
    if (!called.Succeeded())
        return called;
    if (!address.contains(QLatin1String("http")))
        address = QStringLiteral("http://") + address.trimmed();
    const QString file = targetFolder + QStringLiteral("/config.xml");
    if (!CreateFolderTree(targetFolder) || !DownloadToFile(address, file))
        return CCallResult::Failed(CCallResult::Kind::NoAnswer);
    // A file that fails the test stays where it arrived: it only does not count as the menu configuration.
    if (FirstLineDeclaresEncoding(file))
        return called;
    return CCallResult::Failed(CCallResult::Kind::Unreadable);
}

CCallResult GetCustomFiles(const CSession& session, const QString& stagingFolder) {
    if (stagingFolder.isEmpty())
        return CCallResult::Failed(CCallResult::Kind::NoAnswer);
    const QString query = QStringLiteral("sn=%1&region=%2").arg(session.selectedSn, Region(session));
    Json::Value data;
    std::vector<std::string> names;
    const CCallResult called =
        CallForData(session, QStringLiteral("/autodown/downcustom?"), query, QStringLiteral("login"), data);
    if (!called.Succeeded())
        return called;
    if (!ReadAnswer([&] { names = data.getMemberNames(); }))
        return CCallResult::Failed(CCallResult::Kind::Unreadable);
    bool allFetched = true;
    for (const std::string& name : names) {
        if (!FetchCustomFile(stagingFolder, name, std::as_const(data)[name]))
            allFetched = false;
    }
    return allFetched ? called : CCallResult::Failed(CCallResult::Kind::NoAnswer);
}
