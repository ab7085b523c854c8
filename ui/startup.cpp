#include "ui/startup.h"

#include "core/build_info.h"
#include "core/globals.h"
#include "core/language.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "server/curl_setup.h"
#include "server/http_transport.h"
#include "server/web_session.h"
#include "ui/application.h"
#include "ui/fonts.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// The desktop session's web session (its cookies) is released here, however start-up ends: the pages and
// their tasks, which hold copies of the session, are gone by then, and libcurl's global state is released
// only after it.
struct WebSessionRelease {
    ~WebSessionRelease() { theApp.m_session.web.reset(); }
};

} // namespace

int RunDesktopProgram(int& argc, char** argv) {
    // Answered before the application object exists, so that it needs no display and writes nothing.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", VersionLine(QLatin1String(kProductName)).toUtf8().constData());
            return 0;
        }
    }
    QApplication application(argc, argv);
    return RunDesktopStartup();
}

int RunDesktopStartup() {
    const CCurlGlobal curl;
    if (!curl.Ready()) {
        ShowInfoMessage(nullptr, StringTableText(kSocketInitFailedText));
        return 1;
    }
    if (ClassifyCommandLine(QApplication::arguments()) == CommandLineAction::EndAtOnce)
        return 0;

    Locate7Zip();
    ApplyTransportSettings();
    theApp.m_session.web = MakeWebSession();
    const WebSessionRelease sessionRelease;
    LoadStringFile(SystemLanguageCode());
    UseFacesOfUiLanguage();

    // A mutex that cannot be made at all leaves the program running without the guard.
    CNamedMutex singleInstance;
    if (singleInstance.Acquire(QString::fromLatin1(kMainProgramMutex)) == LockResult::HeldElsewhere) {
        ShowInfoMessage(nullptr, LookupText("EXEHAVESTART"));
        return 0;
    }

    CMainWindow mainWindow(theApp.m_session);
    // Made after the window and gone before it, so that no end is handed to a window that is going. The
    // window waits for its pages' tasks as it goes.
    const std::unique_ptr<CStopSignals> stopSignals = EndOnStopSignals(mainWindow);
    mainWindow.exec();
    const int stopSignal = stopSignals->Received();
    return stopSignal != 0 ? 128 + stopSignal : 0;
}

std::unique_ptr<CStopSignals> EndOnStopSignals(CMainWindow& window) {
    return std::make_unique<CStopSignals>([&window] {
        QMetaObject::invokeMethod(
            &window, [&window] { window.EndForStopSignal(); }, Qt::QueuedConnection);
    });
}
