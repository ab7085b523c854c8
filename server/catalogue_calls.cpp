#include "server/catalogue_calls.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/safe_path.h"
#include "server/http_transport.h"
#include "server/json_answer.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <utility>
#include <vector>

namespace {

// Queries are filled in one pass, so that a '%' in a server-issued value (a percent-encoded path) is never
// taken for a placeholder.
QString Region() {
    return QString::number(theApp.m_region);
}

// How a call answered; only Data brings "data".
enum class Reply { NoAnswer, Unreadable, Refused, Data };

Reply CallForData(const QString& path, const QString& query, const QString& prefix, Json::Value& data) {
    Json::Value answer;
    CallFailure failure = CallFailure::None;
    if (CallServer(path, query, prefix, answer, &failure) != 0)
        return failure == CallFailure::NotJson ? Reply::Unreadable : Reply::NoAnswer;
    int code = 0;
    const bool readable = ReadAnswer([&] {
        code = IntMember(answer, "code");
        // Taken over, not copied: a catalogue's "data" holds every brand with all its versions.
        if (code == 0 && answer.isObject() && answer.isMember("data"))
            data.swap(answer["data"]);
    });
    if (!readable)
        return Reply::Unreadable;
    return code == 0 ? Reply::Data : Reply::Refused;
}

// The text in "data", or empty when the call failed or "data" is not a text.
QString CallForText(const QString& path, const QString& query, const QString& prefix) {
    Json::Value data;
    QString text;
    if (CallForData(path, query, prefix, data) != Reply::Data || !ReadAnswer([&] { text = TextValue(data); }))
        return QString();
    return text;
}

ListOutcome ListEntries(const QString& path, const QString& query, const QString& prefix,
                        Json::Value& entries) {
    entries = Json::Value(Json::arrayValue);
    Json::Value data;
    switch (CallForData(path, query, prefix, data)) {
    case Reply::NoAnswer:
        return ListOutcome::NotFetched;
    case Reply::Unreadable:
        return ListOutcome::Unreadable;
    case Reply::Refused:
        return ListOutcome::Refused;
    case Reply::Data:
        break;
    }
    if (data.isNull())
        return ListOutcome::Listed;
    if (!data.isArray())
        return ListOutcome::Unreadable;
    entries.swap(data);
    return ListOutcome::Listed;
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

ListOutcome ListCatalogue(const QString& languageId, Json::Value& entries) {
    const QString query = QStringLiteral("token=%1&sns=%2&langId=%3&region=%4")
                              .arg(theApp.m_token, theApp.m_selectedSn, languageId, Region());
    return ListEntries(QStringLiteral("/autodown/listinfo?"), query, QStringLiteral("subcar"), entries);
}

ListOutcome ListCommonFiles(const QString& languageId, Json::Value& entries) {
    const QString query = QStringLiteral("token=%1&sns=%2&fileFolderType=0&region=%3&langId=%4")
                              .arg(theApp.m_token, theApp.m_selectedSn, Region(), languageId);
    return ListEntries(QStringLiteral("/autodown/getfile4member?"), query, QStringLiteral("common"), entries);
}

QString GetDownloadUrl(const QString& path) {
    const QString query = QStringLiteral("path=%1&region=%2").arg(path, Region());
    return CallForText(QStringLiteral("/autodown/getdownloadurl?"), query, QStringLiteral("load"));
}

bool GetMenuConfig(const QString& languageCode, const QString& stagingFolder) {
    const QString targetFolder = stagingFolder.isEmpty()
                                     ? QString()
                                     : JoinSafely(stagingFolder, QStringLiteral("sys/") + languageCode);
    if (targetFolder.isEmpty())
        return false;
    const QString query = QStringLiteral("productInfoID=%1&region=%2&lang=%3")
                              .arg(QString::number(theApp.m_productInfoId), Region(), languageCode);
    Json::Value data;
    QString address;
    if (CallForData(QStringLiteral("/autodown/getmenuconfig?"), query, QStringLiteral("config"), data) !=
            Reply::Data ||
        !ReadAnswer([&] { address = TextValue(data); }))
        return false;
    if (!address.contains(QLatin1String("http")))
        address = QStringLiteral("http://") + address.trimmed();
    const QString file = targetFolder + QStringLiteral("/config.xml");
    if (!CreateFolderTree(targetFolder) || !DownloadToFile(address, file))
        return false;
    if (FirstLineDeclaresEncoding(file))
        return true;
    QFile::remove(file);
    return false;
}

bool GetCustomFiles(const QString& stagingFolder) {
    if (stagingFolder.isEmpty())
        return false;
    const QString query = QStringLiteral("sn=%1&region=%2").arg(theApp.m_selectedSn, Region());
    Json::Value data;
    std::vector<std::string> names;
    if (CallForData(QStringLiteral("/autodown/downcustom?"), query, QStringLiteral("login"), data) !=
            Reply::Data ||
        !ReadAnswer([&] { names = data.getMemberNames(); }))
        return false;
    bool allFetched = true;
    for (const std::string& name : names) {
        if (!FetchCustomFile(stagingFolder, name, std::as_const(data)[name]))
            allFetched = false;
    }
    return allFetched;
}
