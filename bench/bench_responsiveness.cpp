// Measures how long the desktop program's event loop stalls while the expert page refreshes its catalogue and
// then runs a full update, for bench/responsiveness_bench.sh:
//   zelka-bench-responsiveness SERVER_URL CARD USER PASSWORD SETTINGS_FILE [refresh-only | stalled-calls]
//   zelka-bench-responsiveness idle SECONDS
// The second form runs only the timer, for SECONDS: what the machine's load alone costs an event loop.
// It logs in, opens the expert page as a user does (which starts the refresh), ticks every row, presses the
// update button and answers the final message. A precise timer of kIntervalMs runs throughout; each lateness
// of its beat beyond the interval is a stall. Prints one line per phase:
//   "<phase> max_ms=<longest stall> p99_ms=<99th percentile> beats=<n> seconds=<s>"
// and "complete=<rows done>/<rows>" for the update.
// With stalled-calls it logs in through the login page and opens the expert page instead, then points the
// program at a stand-in server of its own that takes the pages' calls and never answers them: the
// language list of the expert page, the contact data change of the user information page and the password
// change. Each phase ("stalled-languages", "stalled-contact", "stalled-password") runs from the click that
// starts the call, through kStalledHoldMs of waiting, to another page's button and until the dropped call has
// ended. Then, with a password change waiting, the window is closed: "quit_ms=<ms>" is the time from the
// close request until the window and its pages are gone.

#include "catalogue_fixture.h"
#include "gui_test_support.h"
#include "stand_in_server.h"

#include "core/globals.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "engine/task_link.h"
#include "server/login_calls.h"
#include "server/web_session.h"
#include "ui/account_page.h"
#include "ui/alter_passwd_page.h"
#include "ui/combo_completion.h"
#include "ui/expert_page.h"
#include "ui/item_grid.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/user_info_page.h"
#include "ui/user_login.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kIntervalMs = 2;
constexpr int kLongestPhaseMs = 30 * 60 * 1000;
constexpr int kStalledHoldMs = 2000;

// Records the lateness of every beat of a precise timer while recording is on.
class CStallMeter : public QObject {
public:
    CStallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &CStallMeter::Beat);
        m_clock.start();
        m_timer.start(kIntervalMs);
    }
    void StartPhase() {
        m_stalls.clear();
        m_longest = 0;
        m_longestAt = 0;
        m_phase.start();
        m_last = m_clock.nsecsElapsed();
    }
    void Report(const char* phase) const {
        std::vector<double> sorted = m_stalls;
        std::sort(sorted.begin(), sorted.end());
        const double longest = sorted.empty() ? 0 : sorted.back();
        const double p99 = sorted.empty() ? 0 : sorted[size_t(double(sorted.size() - 1) * 0.99)];
        std::printf("%s max_ms=%.1f p99_ms=%.1f beats=%zu seconds=%.1f longest_at_s=%.1f\n", phase, longest,
                    p99, sorted.size(), double(m_phase.elapsed()) / 1000, m_longestAt);
        std::fflush(stdout);
    }

private:
    void Beat() {
        const qint64 now = m_clock.nsecsElapsed();
        const double stall = std::max(0.0, double(now - m_last) / 1e6 - kIntervalMs);
        if (stall > m_longest) {
            m_longest = stall;
            m_longestAt = double(m_phase.elapsed()) / 1000;
        }
        m_stalls.push_back(stall);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    QElapsedTimer m_phase;
    qint64 m_last = 0;
    double m_longest = 0;
    double m_longestAt = 0; // seconds into the phase
    std::vector<double> m_stalls;
};

// Runs the event loop until done() holds; false when that takes too long.
bool RunUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || waited.elapsed() > kLongestPhaseMs)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    return done();
}

// Runs the event loop for milliseconds.
void RunFor(int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    RunUntil([&] { return waited.elapsed() >= milliseconds; });
}

// One call of a page to the silent server: started, held kStalledHoldMs, left by the navigation, waited
// for until the page has dropped it. False when the call did not wait as it should.
bool MeasureStalledCall(CStallMeter& meter, const char* phase, const std::function<void()>& start,
                        const std::function<bool()>& waiting, QAbstractButton* elsewhere) {
    meter.StartPhase();
    start();
    RunFor(kStalledHoldMs);
    if (!waiting()) {
        std::fprintf(stderr, "%s: the call did not wait for the server\n", phase);
        return false;
    }
    elsewhere->click();
    if (!RunUntil([&] { return !waiting(); })) {
        std::fprintf(stderr, "%s: the page went on waiting\n", phase);
        return false;
    }
    meter.Report(phase);
    return true;
}

int RunStalledCalls(CSession& session, const QString& user, const QString& password) {
    session.web = MakeWebSession();
    auto window = std::make_unique<CMainWindow>(session);
    window->show();
    CLoginPage* login = window->AccountPage()->GetLoginPage();
    CUserInfoPage* info = window->AccountPage()->UserInfoPage();
    login->NameEdit()->setText(user);
    login->PasswordEdit()->setText(password);
    login->LoginButton()->click();
    if (!RunUntil([&] { return window->IsLoggedIn() && !info->IsWaiting(); })) {
        std::fprintf(stderr, "the login failed\n");
        return 1;
    }
    auto* expert = qobject_cast<CExpertPage*>(window->Page(CMainWindow::kExpertPage));
    auto* passwords = qobject_cast<CPasswordPage*>(window->Page(CMainWindow::kPasswordPage));
    QAbstractButton* home = window->NavigationButton(CMainWindow::kHomeButton);
    QAbstractButton* passwordPage = window->NavigationButton(CMainWindow::kPasswordButton);
    window->NavigationButton(CMainWindow::kExpertButton)->click();
    if (!RunUntil([&] {
            return expert->State() == CExpertPage::Idle && !expert->IsWorkerRunning() &&
                   window->IsNavigationAllowed();
        })) {
        std::fprintf(stderr, "the refresh did not end\n");
        return 1;
    }
    // The stand-in server once more, in this process, silent on the pages' calls.
    QTemporaryDir catalogue;
    CStandInServer silent(catalogue.path().toStdString());
    if (!catalogue.isValid() || !CCatalogueFixture::Small().WriteTo(catalogue.path().toStdString()) ||
        !silent.Start()) {
        std::fprintf(stderr, "the silent server did not start\n");
        return 1;
    }
    for (const char* path :
         {"/autodown/listlang", "/autodown/updateuser", "/en/user", "/autodown/resetPassword"})
        silent.InjectFault(path, StandInFault::Silent());
    // The pages' calls go to the server of the window's session.
    session.baseUrl = QString::fromStdString(silent.BaseUrl());
    CMessageBoxAnswerer answerer(QMessageBox::Yes);
    CStallMeter meter;

    // The account's own serial number once more: its languages are asked for all the same.
    const bool measured =
        MeasureStalledCall(
            meter, "stalled-languages", [&] { emit expert->SerialNumberBox()->activated(0); },
            [&] { return expert->IsWorkerRunning(); }, home) &&
        MeasureStalledCall(
            meter, "stalled-contact",
            [&] {
                info->ModifyButton()->click();
                info->UserNameEdit()->setText(QStringLiteral("bench-user"));
                info->ModifyButton()->click();
            },
            [&] { return info->IsWaiting(); }, passwordPage) &&
        MeasureStalledCall(
            meter, "stalled-password",
            [&] {
                passwords->OldPasswordEdit()->setText(password);
                passwords->NewPasswordEdit()->setText(password + QStringLiteral("-2"));
                passwords->ConfirmEdit()->setText(password + QStringLiteral("-2"));
                passwords->SaveButton()->click();
            },
            [&] { return passwords->IsWaiting(); }, home);
    if (!measured)
        return 1;

    passwordPage->click();
    passwords->SaveButton()->click();
    RunFor(kStalledHoldMs);
    QElapsedTimer quit;
    quit.start();
    window->RequestClose();
    window.reset();
    std::printf("quit_ms=%lld messages=%lld\n", static_cast<long long>(quit.elapsed()),
                static_cast<long long>(answerer.texts.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "idle") == 0) {
        QApplication application(argc, argv);
        CStallMeter meter;
        meter.StartPhase();
        QTimer::singleShot(std::atoi(argv[2]) * 1000, &application, &QCoreApplication::quit);
        application.exec();
        meter.Report("idle");
        return 0;
    }
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: %s SERVER_URL CARD USER PASSWORD SETTINGS_FILE [refresh-only | stalled-calls]\n",
                     argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    LoadStringTable(BuiltinStringsResource());
    Locate7Zip();
    g_uiLang = QStringLiteral("en");
    const QString card = QFile::decodeName(argv[2]);
    const QString settings = QFile::decodeName(argv[5]);
    QFile settingsFile(settings);
    if (!settingsFile.open(QIODevice::WriteOnly) ||
        settingsFile.write("[SERVER]\nhttp=" + QByteArray(argv[1]) + "\n[CARD]\nextraRoots=" + card.toUtf8() +
                           "\n") < 0)
        return 2;
    settingsFile.close();
    SetSettingsFilePathForTesting(settings);
    CSession session;
    session.cardRoot = card;
    session.baseUrl = QString::fromLocal8Bit(argv[1]);

    const QString user = QString::fromLocal8Bit(argv[3]);
    if (argc == 7 && std::strcmp(argv[6], "stalled-calls") == 0) {
        const int status = RunStalledCalls(session, user, QString::fromLocal8Bit(argv[4]));
        curl_global_cleanup();
        return status;
    }
    if (!Login(user, QString::fromLocal8Bit(argv[4]), session).Succeeded()) {
        std::fprintf(stderr, "the login failed\n");
        return 1;
    }
    if (!ListLanguages(session).Succeeded()) {
        std::fprintf(stderr, "the language list did not arrive\n");
        return 1;
    }
    session.userName = user;

    CMainWindow window(session);
    window.show();
    window.OnLoggedIn(user);
    auto* page = qobject_cast<CExpertPage*>(window.Page(CMainWindow::kExpertPage));
    if (!page)
        return 1;
    const auto atRest = [&] {
        return page->State() == CExpertPage::Idle && !page->IsWorkerRunning() && window.IsNavigationAllowed();
    };
    CMessageBoxAnswerer answerer;
    CStallMeter meter;

    meter.StartPhase();
    window.NavigationButton(CMainWindow::kExpertButton)->click();
    if (!RunUntil(atRest)) {
        std::fprintf(stderr, "the refresh did not end\n");
        return 1;
    }
    meter.Report("refresh");
    if (argc == 7) {
        std::printf("rows=%d\n", page->Grid()->rowCount());
        return 0;
    }

    CItemGrid* grid = page->Grid();
    grid->SetHeaderTicked(true);
    grid->SetAllTicked(true);
    meter.StartPhase();
    page->ActionButton()->click();
    // The page is busy at once; it is at rest again once the final message has been answered.
    if (!RunUntil([&] { return atRest() && !answerer.texts.isEmpty(); })) {
        std::fprintf(stderr, "the update did not end\n");
        return 1;
    }
    meter.Report("update");
    int complete = 0;
    for (int row = 0; row < grid->rowCount(); ++row)
        complete += grid->CellText(row, CExpertPage::StatusColumn) == LookupText("upgragecomplete") ? 1 : 0;
    std::printf("complete=%d/%d final=%s\n", complete, grid->rowCount(),
                qUtf8Printable(answerer.texts.last()));
    curl_global_cleanup();
    return complete == grid->rowCount() ? 0 : 1;
}
