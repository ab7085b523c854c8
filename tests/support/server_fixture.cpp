#include "support/server_fixture.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/settings.h"
#include "platform/temp_folder.h"
#include "support/package_fixture.h"
#include "support/test_support.h"

#include <QDir>

#include <curl/curl.h>

namespace {

QString NewCatalogueFolder() {
    static int count = 0;
    return TestRootFolder() + QStringLiteral("/catalogue-%1").arg(++count);
}

void InitCurlOnce() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    QVERIFY(initialised);
}

} // namespace

CServerFixture::CServerFixture(const CCatalogueFixture& catalogue)
    : m_folder(NewCatalogueFolder()), m_server(m_folder.toStdString()) {
    InitCurlOnce();
    if (!catalogue.WriteTo(m_folder.toStdString()))
        return;
    m_started = m_server.Start();
    if (m_started)
        UseServerBase(BaseUrl());
}

CServerFixture::~CServerFixture() {
    m_server.Stop();
    ResetServerBaseUrlForTesting();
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
    ResetServerBaseUrlForTesting();
}

QStringList LeftoverTempFiles() {
    const QDir folder(PrivateTempFolder());
    QStringList leftovers = folder.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    for (const QString& run : folder.entryList({QStringLiteral("run??????")}, QDir::Dirs))
        leftovers << run + QStringLiteral("/ ") + FilesBelow(folder.filePath(run)).join(QLatin1Char(' '));
    return leftovers;
}

QString StartWithEmptyCard() {
    theApp.m_token = QStringLiteral("tok-mechanic");
    theApp.m_selectedSn = QStringLiteral("A1");
    theApp.m_packageLang = QStringLiteral("EN");
    g_stopRequested = 0;
    const QString card = TestRootFolder() + QStringLiteral("/card");
    QDir(card).removeRecursively();
    if (!QDir().mkpath(card) || !SetSdCardRoot(card))
        return QString();
    return card;
}
