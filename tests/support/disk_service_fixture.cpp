#include "support/disk_service_fixture.h"

#include "support/test_support.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

const QString kDiskService = QStringLiteral("org.freedesktop.UDisks2");
const QString kNotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kDiskServiceRoot = QStringLiteral("/org/freedesktop/UDisks2/");

// How long the bus and the service may take to come up on a loaded machine before the test gives up on
// them. Only the start waits; nothing is asserted about it.
constexpr int kStartMilliseconds = 60000;

QByteArray BusConfiguration(const QString& folder) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" +
           QFile::encodeName(folder) +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// A process of the fixture's that ends with the test: one that crashed would otherwise leave the bus and the
// service running, and whoever waits for the test's output waiting for ever.
std::unique_ptr<QProcess> FixtureProcess() {
    auto process = std::make_unique<QProcess>();
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    return process;
}

void Stop(std::unique_ptr<QProcess>& process) {
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished(10000);
    }
}

// The first python3 on the path that has python-dbusmock: a Python of the user's own may come before the
// system's, which the Debian package installs into.
QString PythonWithDbusmock() {
    for (const QString& folder : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString python = QDir(folder).filePath(QStringLiteral("python3"));
        if (!QFileInfo(python).isExecutable())
            continue;
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        probe.setStandardErrorFile(QProcess::nullDevice());
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
        if (probe.waitForFinished(kStartMilliseconds) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return python;
    }
    return QString();
}

QStringList DiskServiceArguments(const QJsonArray& volumes, bool withService) {
    if (!withService)
        return {};
    const QJsonObject parameters{{QStringLiteral("volumes"), volumes}};
    return {QStringLiteral("--system"), QStringLiteral("--template"), QStringLiteral(ZELKA_DISK_SERVICE_MOCK),
            QStringLiteral("--parameters"),
            QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))};
}

} // namespace

CMockedServiceBus::CMockedServiceBus(const char* busVariable, const QString& service,
                                     const QStringList& mockArguments)
    : m_busVariable(busVariable), m_service(service), m_connection(QStringLiteral("fixture-") + service) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_missing = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    const bool withService = !mockArguments.isEmpty();
    const QString python = withService ? PythonWithDbusmock() : QString();
    if (withService && python.isEmpty()) {
        m_missing = QStringLiteral("python3-dbusmock is not installed");
        return;
    }
    // A folder for each service's bus: two fixtures may live at once.
    const QString folder = QDir(TestRootFolder()).filePath(QStringLiteral("bus-") + service);
    QDir().mkpath(folder);
    const QString configuration = folder + QStringLiteral("/bus.conf");
    WriteTestFile(configuration, BusConfiguration(folder));

    m_bus = FixtureProcess();
    m_bus->start(daemon, {QStringLiteral("--config-file=") + configuration, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1")});
    QByteArray address;
    while (!address.contains('\n') && m_bus->waitForReadyRead(kStartMilliseconds))
        address += m_bus->readAllStandardOutput();
    m_address = QString::fromUtf8(address.trimmed());
    if (m_address.isEmpty()) {
        m_missing = QStringLiteral("the private bus did not start: ") +
                    QString::fromLocal8Bit(m_bus->readAllStandardError());
        return;
    }
    qputenv(m_busVariable, m_address.toUtf8());
    if (!withService)
        return;

    m_mock = FixtureProcess();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(m_busVariable), m_address);
    m_mock->setProcessEnvironment(environment);
    m_mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_mock->start(python, QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + mockArguments);
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connection);
    QElapsedTimer clock;
    clock.start();
    while (!bus.interface()->isServiceRegistered(m_service) && m_mock->state() != QProcess::NotRunning &&
           clock.elapsed() < kStartMilliseconds)
        QThread::msleep(20);
    if (!bus.interface()->isServiceRegistered(m_service))
        m_missing = QStringLiteral("the stand-in of %1 did not start").arg(m_service);
}

CMockedServiceBus::~CMockedServiceBus() {
    QDBusConnection::disconnectFromBus(m_connection);
    Stop(m_mock);
    Stop(m_bus);
    if (!m_address.isEmpty())
        qputenv(m_busVariable, UnservedBusAddress().toUtf8());
}

QDBusMessage CMockedServiceBus::CallService(const QString& path, const QString& interface,
                                            const QString& method, const QVariantList& arguments) const {
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connection);
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, path, interface, method);
    call.setArguments(arguments);
    return bus.call(call);
}

QList<QVariantList> CMockedServiceBus::Calls(const QString& path, const QString& method) const {
    QList<QVariantList> calls;
    const QDBusMessage reply = CallService(path, kMockInterface, QStringLiteral("GetMethodCalls"), {method});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong time = 0;
        QVariantList arguments;
        list.beginStructure();
        list >> time >> arguments;
        list.endStructure();
        calls.append(arguments);
    }
    list.endArray();
    return calls;
}

CDiskServiceFixture::CDiskServiceFixture(const QJsonArray& volumes, bool withService)
    : CMockedServiceBus("DBUS_SYSTEM_BUS_ADDRESS", kDiskService, DiskServiceArguments(volumes, withService)) {
}

QList<QVariantList> CDiskServiceFixture::Calls(const QString& path, const QString& method) const {
    return CMockedServiceBus::Calls(kDiskServiceRoot + path, method);
}

int CDiskServiceFixture::AddVolume(const QJsonObject& volume) const {
    const QDBusMessage reply =
        CallService(kDiskServiceRoot + QStringLiteral("Manager"), kMockInterface, QStringLiteral("AddVolume"),
                    {QString::fromUtf8(QJsonDocument(volume).toJson(QJsonDocument::Compact))});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().first().toInt()
               : -1;
}

bool CDiskServiceFixture::RemoveVolume(int index) const {
    return CallService(kDiskServiceRoot + QStringLiteral("Manager"), kMockInterface,
                       QStringLiteral("RemoveVolume"), {index})
               .type() == QDBusMessage::ReplyMessage;
}

bool CDiskServiceFixture::Call(const QString& path, const QString& interface, const QString& method,
                               const QVariantList& arguments) const {
    return CallService(kDiskServiceRoot + path, interface, method, arguments).type() ==
           QDBusMessage::ReplyMessage;
}

CNotificationServiceFixture::CNotificationServiceFixture()
    : CMockedServiceBus("DBUS_SESSION_BUS_ADDRESS", kNotificationService,
                        {QStringLiteral("--session"), QStringLiteral("--template"),
                         QStringLiteral("notification_daemon")}) {}

QList<QVariantList> CNotificationServiceFixture::Notifications() const {
    return Calls(QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("Notify"));
}
