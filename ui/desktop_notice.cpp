#include "ui/desktop_notice.h"

#include "engine/bus_connection.h"
#include "ui/run_aside.h"

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A notification service that does not answer must not keep the thread aside for long.
constexpr int kCallMilliseconds = 5000;

// Read and written on the UI thread alone.
std::optional<qint64> g_thresholdForTesting;
QAtomicInteger<int> g_nextConnection{0};

// The session bus as the environment names it now, or the user's bus socket in the runtime folder. Never the
// bus library's own default, which may start a bus of its own for an X display.
QString SessionBusAddress() {
    const QString named = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!named.isEmpty())
        return named;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    if (runtime.isEmpty() || !QFileInfo::exists(socket))
        return QString();
    return QStringLiteral("unix:path=") + socket;
}

// Whether the notification was shown; the reason in why when not.
bool Notify(const QString& summary, const QString& body, QString& why) {
    const QString address = SessionBusAddress();
    if (address.isEmpty()) {
        why = QStringLiteral("no session bus");
        return false;
    }
    const QString name = QStringLiteral("zelka-notice-%1").arg(g_nextConnection.fetchAndAddRelaxed(1));
    bool shown = false;
    {
        QDBusConnection bus = ConnectToBusAs(address, name);
        if (!bus.isConnected()) {
            why = bus.lastError().message();
        } else {
            QDBusMessage call =
                QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
            const QVariantMap hints{
                {QStringLiteral("desktop-entry"), QStringLiteral("example.zelka.UpdateUtility")}};
            call.setArguments({QStringLiteral("Zelka Update Utility"), 0u,
                               QStringLiteral("zelka-update-utility"), summary, body, QStringList(), hints,
                               -1});
            const QDBusMessage reply = bus.call(call, QDBus::Block, kCallMilliseconds);
            shown = reply.type() == QDBusMessage::ReplyMessage;
            if (!shown)
                why = reply.errorMessage();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return shown;
}

} // namespace

qint64 NoticeThreshold() {
    return g_thresholdForTesting.value_or(kNoticeAfterMilliseconds);
}

void SetNoticeThresholdForTesting(std::optional<qint64> milliseconds) {
    g_thresholdForTesting = milliseconds;
}

bool IsNoticeWanted(qint64 elapsedMilliseconds, bool windowActive) {
    return !windowActive && elapsedMilliseconds > NoticeThreshold();
}

void SendDesktopNotice(QObject* context, const QString& summary, const QString& body) {
    RunAside<QString>(
        context,
        [summary, body] {
            QString why;
            return Notify(summary, body, why) ? QString() : why;
        },
        [](const QString& why) {
            // A desktop without the service is no fault of the update: nothing for the user to hear.
            if (!why.isEmpty())
                qInfo("The desktop was not told of the update's end: %s", qPrintable(why));
        });
}
