#include "support/server_fixture.h"

#include "core/program_folder.h"
#include "core/settings.h"
#include "engine/package_cache.h"
#include "platform/temp_folder.h"
#include "support/package_fixture.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <curl/curl.h>

namespace {

QString NewCatalogueFolder() {
    // The counter lives as long as the process: the first fixture gets catalogue-1, the second
    // catalogue-2, so a data row never sees files that an earlier row's server changed.
    static int count = 0;
    return TestRootFolder() + QStringLiteral("/catalogue-%1").arg(++count);
}

void InitCurlOnce() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    QVERIFY(initialised);
}

} // namespace

CServerFixture::CServerFixture(const CCatalogueFixture& catalogue, const std::string& address)
    : m_folder(NewCatalogueFolder()), m_server(m_folder.toStdString()) {
    InitCurlOnce();
    if (!catalogue.WriteTo(m_folder.toStdString()))
        return;
    m_started = m_server.Start(0, address);
    if (m_started)
        UseServerBase(BaseUrl());
}

CServerFixture::~CServerFixture() {
    m_server.Stop();
}

QStringList CServerFixture::Queries(const char* path) const {
    QStringList queries;
    for (const std::string& query : m_server.QueriesFor(path))
        queries << QString::fromStdString(query);
    return queries;
}

void UseServerBase(const QString& base) {
    const QString settings = TestRootFolder() + QStringLiteral("/program/option.ini");
    WriteTestFile(settings, "[SERVER]\nhttp=" + base.toUtf8() + "\n");
    SetSettingsFilePathForTesting(settings);
}

int CallCode(const CCallResult& result) {
    switch (result.kind) {
    case CCallResult::Kind::Done:
        return 0;
    case CCallResult::Kind::Refused:
        return result.code;
    // Every kind other than Done and Refused ends here as -1, whatever result.code holds.
    default:
        return kNoUsableAnswer;
    }
}

QStringList LeftoverTempFiles() {
    const QDir folder(PrivateTempFolder());
    QStringList leftovers = folder.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    // The pattern wants exactly six characters after "run". An empty run folder still adds an
    // entry such as "runAb12Cd/ ", so a forgotten folder shows up even without files in it.
    for (const QString& run : folder.entryList({QStringLiteral("run??????")}, QDir::Dirs))
        leftovers << run + QStringLiteral("/ ") + FilesBelow(folder.filePath(run)).join(QLatin1Char(' '));
    return leftovers;
}

QString RunDownloadFile(int row) {
    const QDir folder(PrivateTempFolder());
    for (const QString& run : folder.entryList({QStringLiteral("run??????")}, QDir::Dirs)) {
        const QDir runFolder(folder.filePath(run));
        // Row 3 looks in row3 alone. Row 0 goes through the row folders by name, where row10 comes
        // before row2, and the first one holding a package file wins.
        const QStringList rows = row > 0
                                     ? QStringList{QStringLiteral("row%1").arg(row)}
                                     : runFolder.entryList({QStringLiteral("row*")}, QDir::Dirs, QDir::Name);
        for (const QString& rowFolder : rows) {
            const QString file = runFolder.filePath(rowFolder + QStringLiteral("/package.download"));
            if (QFileInfo::exists(file))
                return file;
        }
    }
    return QString();
}

QString CachedDownloadPart() {
    QDirIterator parts(PackageCacheFolder(), {QStringLiteral("package.part")}, QDir::Files,
                       QDirIterator::Subdirectories);
    return parts.hasNext() ? parts.next() : QString();
}
