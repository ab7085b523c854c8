// Takes the screenshots of the main window shown in README.md: before and after a login, against the
// stand-in update server on 127.0.0.1 with its small catalogue. Run it on a display:
//   cmake --build build --target take_screenshots
//   xvfb-run -a build/scripts/take_screenshots docs

#include "catalogue_fixture.h"
#include "stand_in_server.h"

#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "server/web_session.h"
#include "ui/account_page.h"
#include "ui/main_window.h"
#include "ui/user_login.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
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

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: take_screenshots FOLDER\n");
        return 2;
    }
    const QString outputFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputFolder);

    QTemporaryDir work;
    const std::string catalogueFolder = (work.path() + QStringLiteral("/catalogue")).toStdString();
    if (!work.isValid() || !CCatalogueFixture::Small().WriteTo(catalogueFolder))
        return 1;
    CStandInServer server(catalogueFolder);
    if (!server.Start() || !UseServer(work.path(), server.BaseUrl())) {
        std::fprintf(stderr, "%s\n", server.LastError().c_str());
        return 1;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    WriteBuiltinStringsFile();
    CreateWebSession();
    LoadStringFile(QStringLiteral("en"));

    int status = 0;
    {
        CBremHelperDlg window;
        window.show();
        CUserLogin* login = window.AccountPage()->GetLoginPage();

        QTimer::singleShot(500, &window, [&] {
            if (!Save(&window, outputFolder + QStringLiteral("/main-window-before-login.png")))
                status = 1;
            login->NameEdit()->setText(QStringLiteral("mechanic"));
            login->PasswordEdit()->setText(QStringLiteral("wrench-1"));
            login->LoginButton()->click();
        });
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&] {
            if (window.IsLoggedIn()) {
                poll->stop();
                QTimer::singleShot(300, &window, [&] {
                    if (!Save(&window, outputFolder + QStringLiteral("/main-window-after-login.png")))
                        status = 1;
                    QCoreApplication::exit(status);
                });
            }
        });
        poll->start(50);
        // Give up rather than hang when the login never comes through.
        QTimer::singleShot(20000, &window, [] { QCoreApplication::exit(1); });
        status = application.exec();
    }
    server.Stop();
    curl_global_cleanup();
    return status;
}
