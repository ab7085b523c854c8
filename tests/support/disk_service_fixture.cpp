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

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kFixtureConnection = QStringLiteral("disk-service-fixture");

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

QDBusMessage CallService(const QString& address, const QString& path, const QString& interface,
                         const QString& method, const QVariantList& arguments) {
    QDBusConnection bus = QDBusConnection::connectToBus(address, kFixtureConnection);
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/UDisks2/") + path, interface, method);
    call.setArguments(arguments);
    return bus.call(call);
}

const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

} // namespace

CDiskServiceFixture::CDiskServiceFixture(const QJsonArray& volumes, bool withService) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_missing = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    const QString python = withService ? PythonWithDbusmock() : QString();
    if (withService && python.isEmpty()) {
        m_missing = QStringLiteral("python3-dbusmock is not installed");
        return;
    }
    const QString folder = QDir(TestRootFolder()).filePath(QStringLiteral("bus"));
    QDir().mkpath(folder);
    const QString configuration = folder + QStringLiteral("/bus.conf");
    WriteTestFile(configuration, BusConfiguration(folder));

    m_bus = std::make_unique<QProcess>();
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
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    if (!withService)
        return;

    m_service = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    m_service->setProcessEnvironment(environment);
    m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QJsonObject parameters{{QStringLiteral("volumes"), volumes}};
    m_service->start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                              QStringLiteral("--template"), QStringLiteral(ZELKA_DISK_SERVICE_MOCK),
                              QStringLiteral("--parameters"),
                              QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, kFixtureConnection);
    QElapsedTimer clock;
    clock.start();
    while (!bus.interface()->isServiceRegistered(kService) && m_service->state() != QProcess::NotRunning &&
           clock.elapsed() < kStartMilliseconds)
        QThread::msleep(20);
    if (!bus.interface()->isServiceRegistered(kService))
        m_missing = QStringLiteral("the stand-in disk service did not start");
}

CDiskServiceFixture::~CDiskServiceFixture() {
    QDBusConnection::disconnectFromBus(kFixtureConnection);
    Stop(m_service);
    Stop(m_bus);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", UnservedBusAddress().toUtf8());
}

QList<QVariantList> CDiskServiceFixture::Calls(const QString& path, const QString& method) const {
    QList<QVariantList> calls;
    const QDBusMessage reply =
        CallService(m_address, path, kMockInterface, QStringLiteral("GetMethodCalls"), {method});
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

int CDiskServiceFixture::AddVolume(const QJsonObject& volume) const {
    const QDBusMessage reply =
        CallService(m_address, QStringLiteral("Manager"), kMockInterface, QStringLiteral("AddVolume"),
                    {QString::fromUtf8(QJsonDocument(volume).toJson(QJsonDocument::Compact))});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().first().toInt()
               : -1;
}

bool CDiskServiceFixture::RemoveVolume(int index) const {
    return CallService(m_address, QStringLiteral("Manager"), kMockInterface, QStringLiteral("RemoveVolume"),
                       {index})
               .type() == QDBusMessage::ReplyMessage;
}

bool CDiskServiceFixture::Call(const QString& path, const QString& interface, const QString& method,
                               const QVariantList& arguments) const {
    return CallService(m_address, path, interface, method, arguments).type() == QDBusMessage::ReplyMessage;
}
