// Takes the screenshots of the main window shown in README.md: before and after a login, and the expert
// page during an update, against the stand-in update server on 127.0.0.1 with its small catalogue. Run it
// on a display:
//   cmake --build build --target take_screenshots
//   xvfb-run -a build/scripts/take_screenshots docs
// Given a language code after the folder, it takes only the expert page, in that language, as
// expert-page-during-update-CODE.png; the string files are found in the build folder's Language/:
//   cd build && xvfb-run -a scripts/take_screenshots ../docs de

#include "catalogue_fixture.h"
#include "stand_in_server.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "server/web_session.h"
#include "ui/account_page.h"
#include "ui/expert_page.h"
#include "ui/item_grid.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/user_login.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>

namespace {

bool Save(QWidget* window, const QString& path) {
    if (window->grab().save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// Points the program at the server through a settings file of its own in folder.
bool UseServer(const QString& folder, const std::string& base) {
    const QString settings = folder + QStringLiteral("/option.ini");
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("[SERVER]\nhttp=" + QByteArray::fromStdString(base) + "\n");
    file.close();
    SetSettingsFilePathForTesting(settings);
    return true;
}

// A brand package of one version: its marker and a data file, as a 7z archive made with the console tool.
std::string BrandPackage(const QString& workFolder, const QString& brandPath, const QString& version) {
    const QString source = workFolder + QStringLiteral("/source-") + brandPath;
    const QString versionFolder = source + QStringLiteral("/CarDB/") + brandPath + QLatin1Char('/') + version;
    QDir().mkpath(versionFolder + QStringLiteral("/db"));
    QFile marker(versionFolder + QStringLiteral("/data.EN"));
    QFile data(versionFolder + QStringLiteral("/db/vehicles.bin"));
    if (!marker.open(QIODevice::WriteOnly) || !data.open(QIODevice::WriteOnly))
        return std::string();
    marker.write("EN");
    data.write(QByteArray(2 << 20, 'd'));
    marker.close();
    data.close();
    const QString archive = source + QStringLiteral(".7z");
    QProcess tool;
    tool.setWorkingDirectory(source);
    tool.start(QStringLiteral("7z"),
               {QStringLiteral("a"), QStringLiteral("-mx0"), archive, QStringLiteral("CarDB")});
    QFile made(archive);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0 || !made.open(QIODevice::ReadOnly))
        return std::string();
    return made.readAll().toStdString();
}

// A multi-file package of one plain member.
std::string PlainPackage(const QByteArray& name, const QByteArray& data) {
    const QByteArray entry =
        QByteArray::number(data.size()).leftJustified(9, '\0') + name.leftJustified(23, '\0');
    return (data + entry + QByteArray("32").leftJustified(8, '\0') + QByteArray(32, 'T')).toStdString();
}

// Whether the expert page's update is downloading the package of a row, with its figures shown.
bool UpdateIsDownloading(const CExpertPage* page, int row) {
    return page->State() == CExpertPage::Updating &&
           page->Grid()->CellText(row, CExpertPage::StatusColumn) == LookupText("downloading") &&
           !page->DownloadLabel()->text().isEmpty();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: take_screenshots FOLDER [LANGUAGE]\n");
        return 2;
    }
    const QString outputFolder = QString::fromLocal8Bit(argv[1]);
    const QString language = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en");
    const bool english = language == QLatin1String("en");
    const QString expertShot = english ? QStringLiteral("/expert-page-during-update.png")
                                       : QStringLiteral("/expert-page-during-update-%1.png").arg(language);
    QDir().mkpath(outputFolder);

    QTemporaryDir work;
    const std::string catalogueFolder = (work.path() + QStringLiteral("/catalogue")).toStdString();
    // Alpha and Beta install for real; Beta's download stops half-way, so the update is caught running.
    CCatalogueFixture catalogue = CCatalogueFixture::Small();
    catalogue.brands[0].versions[1].bytes =
        BrandPackage(work.path(), QStringLiteral("ALPHA"), QStringLiteral("V1.1"));
    catalogue.brands[1].versions[0].bytes =
        BrandPackage(work.path(), QStringLiteral("BETA"), QStringLiteral("V2.0"));
    catalogue.brands[1].versions[0].path = "packages/BETA/V2.0.7z";
    catalogue.packages[0].versions[0].bytes = PlainPackage("launcher.bin", QByteArray(1 << 20, 'l'));
    // The launcher's menu for German packages too, which the German screenshot installs.
    catalogue.menuConfigs["de"] = catalogue.menuConfigs["en"];
    if (!work.isValid() || catalogue.brands[0].versions[1].bytes.empty() ||
        catalogue.brands[1].versions[0].bytes.empty() || !catalogue.WriteTo(catalogueFolder))
        return 1;
    CStandInServer server(catalogueFolder);
    if (!server.Start() || !UseServer(work.path(), server.BaseUrl())) {
        std::fprintf(stderr, "%s\n", server.LastError().c_str());
        return 1;
    }
    server.InjectFault("/files/packages/BETA/V2.0.7z",
                       StandInFault::Stall(int(catalogue.brands[1].versions[0].bytes.size() * 2 / 5)));

    curl_global_init(CURL_GLOBAL_DEFAULT);
    LoadStringFile(language);
    if (g_uiLang != language) {
        std::fprintf(stderr, "no string file for %s\n", qPrintable(language));
        return 1;
    }
    Locate7Zip();
    const QString card = work.path() + QStringLiteral("/card");
    QDir().mkpath(card);
    CSession session;
    session.web = MakeWebSession();
    SetSdCardRoot(session, card);

    int status = 0;
    {
        CMainWindow window(session);
        window.show();
        CLoginPage* login = window.AccountPage()->GetLoginPage();

        QTimer::singleShot(500, &window, [&] {
            if (english && !Save(&window, outputFolder + QStringLiteral("/main-window-before-login.png")))
                status = 1;
            login->NameEdit()->setText(QStringLiteral("mechanic"));
            login->PasswordEdit()->setText(QStringLiteral("wrench-1"));
            login->LoginButton()->click();
        });
        auto* expert = qobject_cast<CExpertPage*>(window.Page(CMainWindow::kExpertPage));
        // The steps after the login, each taken once the one before has come through.
        int step = 0;
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&] {
            if (step == 0 && window.IsLoggedIn()) {
                step = 1;
                QTimer::singleShot(300, &window, [&] {
                    if (english &&
                        !Save(&window, outputFolder + QStringLiteral("/main-window-after-login.png")))
                        status = 1;
                    window.NavigationButton(CMainWindow::kExpertButton)->click();
                    step = 2;
                });
            } else if (step == 2 && expert->State() == CExpertPage::Idle &&
                       expert->RefreshButton()->isEnabled()) {
                step = 3;
                expert->ActionButton()->click();
            } else if (step == 3 && UpdateIsDownloading(expert, 3)) {
                step = 4;
                QTimer::singleShot(300, &window, [&] {
                    if (!Save(&window, outputFolder + expertShot))
                        status = 1;
                    // Ends the held download, so that the update can end with the window.
                    server.Stop();
                    QCoreApplication::exit(status);
                });
            }
        });
        poll->start(50);
        // Give up rather than hang when a step never comes through.
        QTimer::singleShot(60000, &window, [&server] {
            server.Stop();
            QCoreApplication::exit(1);
        });
        status = application.exec();
    }
    server.Stop();
    curl_global_cleanup();
    return status;
}
