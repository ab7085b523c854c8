#include "support/test_support.h"

#include "core/globals.h"
#include "core/ini_file.h"
#include "core/secret_store.h"
#include "core/settings.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

class TestSettings : public QObject {
    Q_OBJECT

private:
    QString m_iniPath;

    QByteArray IniText() const { return ReadTestFile(m_iniPath); }
    QString IniValue(const char* section, const char* key) const {
        CIniFile file(m_iniPath);
        file.Load();
        return file.Value(QLatin1String(section), QLatin1String(key), QStringLiteral("<absent>"));
    }

private slots:
    void init() {
        m_iniPath = TestRootFolder() + QStringLiteral("/program/option.ini");
        QDir().mkpath(QFileInfo(m_iniPath).absolutePath());
        QFile::remove(m_iniPath);
        SetSettingsFilePathForTesting(m_iniPath);
        ResetServerBaseUrlForTesting();
        g_regionHost.clear();
    }

    void baseAddressWithoutFile() {
        QCOMPARE(ServerBaseUrl(), QStringLiteral("http://") + QLatin1String(kDefaultOverseasHost));
        QVERIFY(!QFileInfo::exists(m_iniPath));
    }

    void regionHostFollowsUiLanguage_data() {
        QTest::addColumn<QString>("uiLang");
        QTest::addColumn<QString>("host");
        QTest::newRow("cn") << QStringLiteral("cn") << QString::fromLatin1(kDefaultChinaHost);
        QTest::newRow("CN") << QStringLiteral("CN") << QString::fromLatin1(kDefaultChinaHost);
        QTest::newRow("Cn") << QStringLiteral("Cn") << QString::fromLatin1(kDefaultChinaHost);
        QTest::newRow("en") << QStringLiteral("en") << QString::fromLatin1(kDefaultOverseasHost);
        QTest::newRow("empty") << QString() << QString::fromLatin1(kDefaultOverseasHost);
    }
    void regionHostFollowsUiLanguage() {
        QFETCH(QString, uiLang);
        QFETCH(QString, host);
        g_regionHost = RegionHostForUiLanguage(uiLang);
        QCOMPARE(g_regionHost, host);
        QCOMPARE(ServerBaseUrl(), QStringLiteral("http://") + host);
    }

    void dealerResetPassword() {
        QCOMPARE(DealerResetPassword(), QString::fromLatin1(kDefaultDealerResetPassword));
        WriteTestFile(m_iniPath, "[ACCOUNT]\r\ndealerResetPassword=654321\r\n");
        QCOMPARE(DealerResetPassword(), QStringLiteral("654321"));
        // A deployment may keep the value out of the clear, in the remembered password's protected form.
        WriteTestFile(m_iniPath, "[ACCOUNT]\r\ndealerResetPassword=" +
                                     ProtectSecret(QStringLiteral("777888")).toUtf8() + "\r\n");
        QCOMPARE(DealerResetPassword(), QStringLiteral("777888"));
    }

    void builtInHostsAreSettings() {
        WriteTestFile(m_iniPath, "[SERVER]\r\noverseasHost=ov.test\r\nchinaHost=cn.test\r\n");
        QCOMPARE(RegionHostForUiLanguage(QStringLiteral("CN")), QStringLiteral("cn.test"));
        QCOMPARE(ServerHost(), QStringLiteral("ov.test"));
    }

    void stallSeconds_data() {
        QTest::addColumn<QByteArray>("value"); // null: no such key
        QTest::addColumn<long>("seconds");
        QTest::newRow("absent") << QByteArray() << kDefaultStallSeconds;
        QTest::newRow("given") << QByteArray(" 5 ") << 5L;
        QTest::newRow("zero") << QByteArray("0") << kDefaultStallSeconds;
        QTest::newRow("negative") << QByteArray("-3") << kDefaultStallSeconds;
        QTest::newRow("not a number") << QByteArray("soon") << kDefaultStallSeconds;
    }
    void stallSeconds() {
        QFETCH(QByteArray, value);
        if (!value.isNull())
            WriteTestFile(m_iniPath, "[SERVER]\r\nstallSeconds=" + value + "\r\n");
        QFETCH(long, seconds);
        QCOMPARE(StallSecondsSetting(), seconds);
    }

    void hostAndHttpKeys_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("base");
        QTest::newRow("host only") << QByteArray("[SERVER]\r\nhost=other.test\r\n")
                                   << QStringLiteral("http://other.test");
        QTest::newRow("http wins over host")
            << QByteArray("[server]\r\nHOST=other.test\r\nhttp=https://given.test:8080\r\n")
            << QStringLiteral("https://given.test:8080");
        // The host keeps 126 characters, and so does the base address built from it.
        QTest::newRow("long host cut at 126")
            << (QByteArray("[SERVER]\nhost=") + QByteArray(200, 'h') + "\n")
            << QStringLiteral("http://") + QString(126 - 7, QLatin1Char('h'));
    }
    void hostAndHttpKeys() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, base);
        WriteTestFile(m_iniPath, ini);
        QCOMPARE(ServerBaseUrl(), base);
    }

    void baseAddressIsFixedForTheProcess() {
        WriteTestFile(m_iniPath, "[SERVER]\r\nhttp=http://first.test\r\n");
        QCOMPARE(ServerBaseUrl(), QStringLiteral("http://first.test"));
        WriteTestFile(m_iniPath, "[SERVER]\r\nhttp=http://second.test\r\n");
        g_regionHost = QStringLiteral("region.test");
        QCOMPARE(ServerBaseUrl(), QStringLiteral("http://first.test"));
        // The host itself is read anew on every call.
        QCOMPARE(ServerHost(), QStringLiteral("region.test"));
    }

    void emptyHttpIsComputedAgain() {
        WriteTestFile(m_iniPath, "[SERVER]\r\nhttp=\r\n");
        QCOMPARE(ServerBaseUrl(), QString());
        WriteTestFile(m_iniPath, "[SERVER]\r\nhttp=http://later.test\r\n");
        QCOMPARE(ServerBaseUrl(), QStringLiteral("http://later.test"));
    }

    void rememberedLoginRoundTrip() {
        WriteRememberedLogin(true, QStringLiteral("mechanic"), QStringLiteral("s3cret-Pass"));
        QString name, password;
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(name, QStringLiteral("mechanic"));
        QCOMPARE(password, QStringLiteral("s3cret-Pass"));
        QCOMPARE(IniValue("HELPER", "remember"), QStringLiteral("1"));
        QVERIFY(!IniText().contains("s3cret-Pass"));
        QVERIFY(IsProtectedSecret(IniValue("HELPER", "password")));
        QCOMPARE(QFile::permissions(SecretKeyPath()) & 0x0077, QFileDevice::Permissions());
    }

    void forgettingRemovesNameAndPassword() {
        WriteTestFile(m_iniPath, "[SERVER]\r\nhost=kept.test\r\n");
        WriteRememberedLogin(true, QStringLiteral("mechanic"), QStringLiteral("pw"));
        WriteRememberedLogin(false, QStringLiteral("mechanic"), QStringLiteral("pw"));
        QCOMPARE(IniValue("HELPER", "remember"), QStringLiteral("0"));
        QCOMPARE(IniValue("HELPER", "username"), QStringLiteral("<absent>"));
        QCOMPARE(IniValue("HELPER", "password"), QStringLiteral("<absent>"));
        QCOMPARE(IniValue("SERVER", "host"), QStringLiteral("kept.test"));
        QString name = QStringLiteral("x"), password = QStringLiteral("y");
        QVERIFY(!ReadRememberedLogin(name, password));
        QVERIFY(name.isEmpty() && password.isEmpty());
    }

    void rememberFlagValues_data() {
        QTest::addColumn<QByteArray>("remember");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("0") << QByteArray("remember=0\n") << false;
        QTest::newRow("1") << QByteArray("remember=1\n") << true;
        QTest::newRow("2") << QByteArray("remember=2\n") << true;
        QTest::newRow("not a number") << QByteArray("remember=yes\n") << false;
    }
    void rememberFlagValues() {
        QFETCH(QByteArray, remember);
        QFETCH(bool, remembered);
        WriteTestFile(m_iniPath, "[HELPER]\n" + remember + "username=old\n");
        QString name, password;
        QCOMPARE(ReadRememberedLogin(name, password), remembered);
        QCOMPARE(name, remembered ? QStringLiteral("old") : QString());
    }

    void plainOlderPasswordIsAcceptedThenProtected() {
        WriteTestFile(m_iniPath, "[HELPER]\r\nremember=1\r\nusername=old\r\npassword=plain-one\r\n");
        QString name, password;
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(password, QStringLiteral("plain-one"));
        WriteRememberedLogin(true, name, password);
        QVERIFY(!IniText().contains("plain-one"));
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(password, QStringLiteral("plain-one"));
    }

    void unrecoverablePasswordReadsEmpty() {
        WriteRememberedLogin(true, QStringLiteral("mechanic"), QStringLiteral("pw"));
        // Another user's key (or a lost one) cannot open the stored value.
        QVERIFY(QFile::remove(SecretKeyPath()));
        QString name, password;
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(name, QStringLiteral("mechanic"));
        QCOMPARE(password, QString());
        WriteTestFile(m_iniPath, "[HELPER]\nremember=1\npassword=enc:not-base64-box\n");
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(password, QString());
    }

    void iniFileKeepsOtherLines() {
        WriteTestFile(m_iniPath, "; comment\r\n[HELPER]\r\nremember=0\r\n\r\n[Other]\r\nkey=value\r\n");
        WriteRememberedLogin(true, QStringLiteral("n"), QStringLiteral("p"));
        const QByteArray text = IniText();
        QVERIFY(text.startsWith("; comment\r\n[HELPER]\r\nremember=1\r\nusername=n\r\npassword=enc:"));
        QVERIFY(text.endsWith("\r\n\r\n[Other]\r\nkey=value\r\n"));
    }

    // Only a regular file holds settings: a FIFO in its place (which nobody writes) reads as no settings
    // instead of holding the start for ever.
    void onlyRegularFilesAreRead() {
        QCOMPARE(mkfifo(QFile::encodeName(m_iniPath).constData(), 0600), 0);
        QCOMPARE(IniValue("SERVER", "host"), QStringLiteral("<absent>"));
        QCOMPARE(StallSecondsSetting(), kDefaultStallSeconds);
    }

    void settingsFilePlacement() {
        const QString programFolder = TestRootFolder() + QStringLiteral("/portable");
        QVERIFY(QDir().mkpath(programFolder));
        QCOMPARE(SettingsFilePathFor(programFolder), programFolder + QStringLiteral("/option.ini"));
        const QString missingFolder = TestRootFolder() + QStringLiteral("/no-such-folder");
        QCOMPARE(SettingsFilePathFor(missingFolder), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
                                                         QStringLiteral("/zelka-update/option.ini"));
    }
};

ZELKA_TEST_MAIN(TestSettings)
#include "test_settings.moc"
