// Times the catalogue refresh alone for bench/refresh_bench.sh:
//   zelka-bench-refresh SERVER_URL CARD USER PASSWORD ROUNDS
// It logs in once (untimed), then runs the refresh ROUNDS times and prints one line per round:
//   "refresh=<s> calls=<s> brands=<n>": the whole refresh, and the two catalogue calls alone.

#include "core/program_folder.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/catalogue_model.h"
#include "engine/catalogue_refresh.h"
#include "engine/task_link.h"
#include "server/catalogue_calls.h"
#include "server/login_calls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <json/value.h>

#include <cstdio>
#include <curl/curl.h>

namespace {

// Keeps copies of the records as a page does, and nothing else.
class CKeepingLink {
public:
    CKeepingLink() {
        QObject::connect(&m_link, &CTaskLink::BrandSent,
                         [this](const CBrand& brand) { received.AddBrand(brand); });
        QObject::connect(&m_link, &CTaskLink::PackageSent,
                         [this](const CCommonPackage& package) { received.AddPackage(package); });
    }
    CTaskLink& Link() { return m_link; }

    CCatalogue received;

private:
    CTaskLink m_link;
};

double Seconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SERVER_URL CARD USER PASSWORD ROUNDS\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    LoadStringTable(BuiltinStringsResource());
    CSession session;
    session.baseUrl = QString::fromLocal8Bit(argv[1]);
    if (!SetSdCardRoot(session, QFile::decodeName(argv[2]))) {
        std::fprintf(stderr, "not a folder: %s\n", argv[2]);
        return 2;
    }
    if (!Login(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), session).Succeeded()) {
        std::fprintf(stderr, "the login failed\n");
        return 1;
    }
    session.packageLang = QStringLiteral("EN");
    const QString languageId = QStringLiteral("1033");
    const int rounds = std::atoi(argv[5]);
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        Json::Value brands;
        Json::Value packages;
        const bool listed = ListCatalogue(session, languageId, brands).Succeeded() &&
                            ListCommonFiles(session, languageId, packages).Succeeded();
        const double calls = Seconds(timer);
        CKeepingLink link;
        timer.restart();
        RunCatalogueRefresh(link.Link(), session, languageId);
        const double refresh = Seconds(timer);
        if (!listed) {
            std::fprintf(stderr, "the catalogue could not be listed\n");
            return 1;
        }
        std::printf("refresh=%.4f calls=%.4f brands=%d\n", refresh, calls,
                    int(link.received.m_brands.size()));
    }
    curl_global_cleanup();
    return 0;
}
