#pragma once

#include "catalogue_fixture.h"
#include "core/session.h"
#include "server/call_result.h"
#include "stand_in_server.h"

#include <QString>
#include <QStringList>

// A running stand-in update server for one test: writes the catalogue into a fresh folder under the test's
// private folder, starts the server on 127.0.0.1 (or the loopback address given) and points the program's
// server base address at it (through a settings file of the test's own). Stopping it (or destroying the
// fixture) makes the port refuse connections, which is how a test sees "no network".
class CServerFixture {
public:
    explicit CServerFixture(const CCatalogueFixture& catalogue = CCatalogueFixture::Small(),
                            const std::string& address = "127.0.0.1");
    ~CServerFixture();
    CServerFixture(const CServerFixture&) = delete;
    CServerFixture& operator=(const CServerFixture&) = delete;

    bool Started() const { return m_started; }
    CStandInServer& Server() { return m_server; }
    QString BaseUrl() const { return QString::fromStdString(m_server.BaseUrl()); }
    QString CatalogueFolder() const { return m_folder; }
    // The queries the server received on a path, such as "/autodown/login".
    QStringList Queries(const char* path) const;
    void Stop() { m_server.Stop(); }

private:
    QString m_folder;
    CStandInServer m_server;
    bool m_started = false;
};

// A call's result as one number, for tables of cases: 0 when done, the server's code when refused, -1 when no
// answer came or it could not be read.
inline constexpr int kNoUsableAnswer = -1;
int CallCode(const CCallResult& result);

// Writes [SERVER] http=base into the test's settings file and makes the program read it anew.
void UseServerBase(const QString& base);

// What is left in the private temporary folder that no call or task may leave: answer and download files
// (*.tmp), and the folders of update runs (with the files in them).
QStringList LeftoverTempFiles();

// The package file that an update run is downloading for a row (any row when row is 0), in the private
// temporary folder; empty when there is none. A package comes through the package cache: this file appears
// once the package is whole (CachedDownloadPart is the file a download under way fills).
QString RunDownloadFile(int row = 0);

// The part of a package that a download under way writes in the package cache (one download at a time per
// run: the tests clear the cache before they watch one); empty when there is none.
QString CachedDownloadPart();
