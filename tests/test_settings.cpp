#include "support/test_support.h"

#include "core/globals.h"
#include "core/ini_file.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "server/http_transport.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

class TestSettings : public QObject {
    Q_OBJECT

private:
    QString m_iniPath;

    // The raw bytes, for tests that care about line ends, untouched lines or a password showing in
    // the clear.
    QByteArray IniText() const { return ReadTestFile(m_iniPath); }
    // Loads the file anew on each call, so it sees what a settings function has just written. The
    // fallback "<absent>" tells a missing key from one that is there with an empty value.
    QString IniValue(const char* section, const char* key) const {
        CIniFile file(m_iniPath);
        file.Load();
        return file.Value(QLatin1String(section), QLatin1String(key), QStringLiteral("<absent>"));
    }

    // The system-wide file of the test's own XDG_CONFIG_DIRS (see PrepareTestEnvironment).
    QString SystemFile(const QString& folder = QString()) const {
        const QString base = folder.isEmpty() ? QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS")) : folder;
        return base + QStringLiteral("/zelka-update/option.ini");
    }
    QByteArray m_configDirs = qgetenv("XDG_CONFIG_DIRS");

private slots:
    void cleanup() {
        qputenv("XDG_CONFIG_DIRS", m_configDirs);
        QFile::remove(SystemFile());
    }

    void init() {
        m_iniPath = TestRootFolder() + QStringLiteral("/program/option.ini");
        QDir().mkpath(QFileInfo(m_iniPath).absolutePath());
        QFile::remove(m_iniPath);
        SetSettingsFilePathForTesting(m_iniPath);
    }

    void baseAddressWithoutFile() {
        QCOMPARE(ServerBaseUrl(), QStringLiteral("http://") + QLatin1String(kDefaultOverseasHost));
        // Asking for the address must not create the file as a side effect.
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
        CSession session;
        ChooseServerForLogin(session, uiLang);
        QCOMPARE(session.regionHost, host);
        QCOMPARE(session.baseUrl, QStringLiteral("http://") + host);
        QCOMPARE(ServerBaseUrl(session.regionHost), QStringLiteral("http://") + host);
    }

    void dealerResetPassword() {
        QCOMPARE(DealerResetPassword(), QString::fromLatin1(kDefaultDealerResetPassword));
        WriteTestFile(m_iniPath, "[ACCOUNT]\r\ndealerResetPassword=654321\r\n");
        // The file changed after the first call and the second call sees it, so this setting must
        // be read from the file each time and not be remembered.
        QCOMPARE(DealerResetPassword(), QStringLiteral("654321"));
        // A deployment may keep the value out of the clear, in the remembered password's protected form.
        WriteTestFile(m_iniPath, "[ACCOUNT]\r\ndealerResetPassword=" +
                                     ProtectSecret(QStringLiteral("777888")).toUtf8() + "\r\n");
        // The caller gets the opened value and cannot tell which form the file holds.
        QCOMPARE(DealerResetPassword(), QStringLiteral("777888"));
    }

    void builtInHostsAreSettings() {
        // These keys replace the two built-in hosts. With no host key and an empty g_regionHost,
        // ServerHost falls back to the overseas one, here ov.test.
        WriteTestFile(m_iniPath, "[SERVER]\r\noverseasHost=ov.test\r\nchinaHost=cn.test\r\n");
        QCOMPARE(RegionHostForUiLanguage(QStringLiteral("CN")), QStringLiteral("cn.test"));
        QCOMPARE(ServerHost(), QStringLiteral("ov.test"));
    }

    void stallSeconds_data() {
        QTest::addColumn<QByteArray>("value"); // null: no such key
        // The column type has to match what the rows stream and what the setting returns, hence 5L
        // below instead of 5.
        QTest::addColumn<long>("seconds");
        QTest::newRow("absent") << QByteArray() << kDefaultStallSeconds;
        // Blanks around the number are ignored: " 5 " gives 5.
        QTest::newRow("given") << QByteArray(" 5 ") << 5L;
        // Zero and negative numbers are not taken as a waiting time; like text that is no number,
        // they give the default.
        QTest::newRow("zero") << QByteArray("0") << kDefaultStallSeconds;
        QTest::newRow("negative") << QByteArray("-3") << kDefaultStallSeconds;
        QTest::newRow("not a number") << QByteArray("soon") << kDefaultStallSeconds;
    }
    void stallSeconds() {
        QFETCH(QByteArray, value);
        // For the null row nothing is written, so that case runs without a file at all. A test for
        // an empty array would not do here, as isNull is what separates "no such key" from an
        // empty value.
        if (!value.isNull())
            WriteTestFile(m_iniPath, "[SERVER]\r\nstallSeconds=" + value + "\r\n");
        QFETCH(long, seconds);
        QCOMPARE(StallSecondsSetting(), seconds);
    }

    void decodeMemory_data() {
        QTest::addColumn<QByteArray>("value"); // null: no such key
        QTest::addColumn<qint64>("mebibytes");
        QTest::newRow("absent") << QByteArray() << kDefaultDecodeMemoryMB;
        QTest::newRow("given") << QByteArray(" 200 ") << qint64(200);
        QTest::newRow("zero") << QByteArray("0") << kDefaultDecodeMemoryMB;
        QTest::newRow("too large for bytes") << QByteArray("9223372036854775807") << kDefaultDecodeMemoryMB;
        QTest::newRow("not a number") << QByteArray("lots") << kDefaultDecodeMemoryMB;
    }
    void decodeMemory() {
        QFETCH(QByteArray, value);
        if (!value.isNull())
            WriteTestFile(m_iniPath, "[UPDATE]\r\ndecodeMemoryMB=" + value + "\r\n");
        QFETCH(qint64, mebibytes);
        QCOMPARE(DecodeMemorySetting(), mebibytes * 1024 * 1024);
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

    // The login fixes the base address of its session's calls.
    void baseAddressIsFixedForTheSession() {
        WriteTestFile(m_iniPath, "[SERVER]\r\nhttp=http://first.test\r\n");
        CSession session;
        ChooseServerForLogin(session, QStringLiteral("en"));
        QCOMPARE(session.baseUrl, QStringLiteral("http://first.test"));
        WriteTestFile(m_iniPath, "[SERVER]\r\nhttp=http://second.test\r\n");
        const CSession copy = session;
        QCOMPARE(ServerCallAddress(copy, QStringLiteral("/p?"), QString()),
                 QStringLiteral("http://first.test/p?"));
        // The host itself is read anew on every call.
        QCOMPARE(ServerHost(QStringLiteral("region.test")), QStringLiteral("region.test"));
    }

    void emptyHttpIsComputedAgain() {
        WriteTestFile(m_iniPath, "[SERVER]\r\nhttp=\r\n");
        QCOMPARE(ServerBaseUrl(), QString());
        WriteTestFile(m_iniPath, "[SERVER]\r\nhttp=http://later.test\r\n");
        QCOMPARE(ServerBaseUrl(), QStringLiteral("http://later.test"));
        // A session without a base address of its own reads it at each call.
        QCOMPARE(ServerCallAddress(CSession(), QStringLiteral("/p?"), QString()),
                 QStringLiteral("http://later.test/p?"));
    }

    void rememberedLoginRoundTrip() {
        WriteRememberedLogin(true, QStringLiteral("mechanic"), QStringLiteral("s3cret-Pass"));
        QString name, password;
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(name, QStringLiteral("mechanic"));
        QCOMPARE(password, QStringLiteral("s3cret-Pass"));
        QCOMPARE(IniValue("HELPER", "remember"), QStringLiteral("1"));
        QVERIFY(!IniText().contains("s3cret-Pass"));
        // The stored text must also carry the mark of the protected form; merely not containing
        // the password would be true of an empty value as well.
        QVERIFY(IsProtectedSecret(IniValue("HELPER", "password")));
        // Qt's permission flags use one hexadecimal digit per class of user: 0x0070 is the group
        // and 0x0007 is others. A zero result means that nobody but the owner may read, write or
        // run the key file.
        QCOMPARE(QFile::permissions(SecretKeyPath()) & 0x0077, QFileDevice::Permissions());
    }

    void forgettingRemovesNameAndPassword() {
        WriteTestFile(m_iniPath, "[SERVER]\r\nhost=kept.test\r\n");
        // Stores a login first, so that the next call has something to remove. That call is given
        // the same name and password, yet with the flag off neither may stay in the file.
        WriteRememberedLogin(true, QStringLiteral("mechanic"), QStringLiteral("pw"));
        WriteRememberedLogin(false, QStringLiteral("mechanic"), QStringLiteral("pw"));
        QCOMPARE(IniValue("HELPER", "remember"), QStringLiteral("0"));
        QCOMPARE(IniValue("HELPER", "username"), QStringLiteral("<absent>"));
        QCOMPARE(IniValue("HELPER", "password"), QStringLiteral("<absent>"));
        // Forgetting the login touches the HELPER section and leaves the server settings as they
        // were.
        QCOMPARE(IniValue("SERVER", "host"), QStringLiteral("kept.test"));
        // Filled beforehand, so the check below proves that a failed read clears both strings and
        // does not just leave them alone.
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
        // Any number other than zero would be expected to count as set; 2 stands for those here,
        // while "yes" is no number and reads as not set.
        QTest::newRow("2") << QByteArray("remember=2\n") << true;
        QTest::newRow("not a number") << QByteArray("remember=yes\n") << false;
    }
    void rememberFlagValues() {
        QFETCH(QByteArray, remember);
        QFETCH(bool, remembered);
        // In the "absent" row the value is empty and the section holds the name alone. No row has
        // a password, which does not stop a login from being reported as remembered.
        WriteTestFile(m_iniPath, "[HELPER]\n" + remember + "username=old\n");
        QString name, password;
        QCOMPARE(ReadRememberedLogin(name, password), remembered);
        // The name is in the file in each row, but it is handed out only when the flag is set.
        QCOMPARE(name, remembered ? QStringLiteral("old") : QString());
    }

    void plainOlderPasswordIsAcceptedThenProtected() {
        // The password lacks the "enc:" mark, so it is taken as it stands. Reading alone is not
        // expected to convert it; the write further down does that.
        WriteTestFile(m_iniPath, "[HELPER]\r\nremember=1\r\nusername=old\r\npassword=plain-one\r\n");
        QString name, password;
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(password, QStringLiteral("plain-one"));
        // Writes back exactly what was read, and the stored text changes form while the value read
        // afterwards stays the same.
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
        // The login still counts as remembered: the name is returned and only the password is
        // lost, so the caller must be ready for an empty password together with a true result.
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(name, QStringLiteral("mechanic"));
        QCOMPARE(password, QString());
        // This value has the mark but nothing behind it that can be opened. It must read as empty
        // and not be passed on as a plain password.
        WriteTestFile(m_iniPath, "[HELPER]\nremember=1\npassword=enc:not-base64-box\n");
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(password, QString());
    }

    void iniFileKeepsOtherLines() {
        WriteTestFile(m_iniPath, "; comment\r\n[HELPER]\r\nremember=0\r\n\r\n[Other]\r\nkey=value\r\n");
        WriteRememberedLogin(true, QStringLiteral("n"), QStringLiteral("p"));
        const QByteArray text = IniText();
        // The existing remember line is changed in place, and the new keys follow it directly,
        // inside [HELPER] and before the blank line, with the file's own CRLF line ends.
        QVERIFY(text.startsWith("; comment\r\n[HELPER]\r\nremember=1\r\nusername=n\r\npassword=enc:"));
        // The blank line between the sections and everything after it must come through byte for
        // byte.
        QVERIFY(text.endsWith("\r\n\r\n[Other]\r\nkey=value\r\n"));
    }

    // Only a regular file holds settings: a FIFO in its place (which nobody writes) reads as no settings
    // instead of holding the start for ever.
    void onlyRegularFilesAreRead() {
        // mkfifo fails if the path is taken, so this relies on init having removed the file and
        // made its folder. Mode 0600 lets the owner open it, so the refusal to read cannot come
        // from missing permission.
        QCOMPARE(mkfifo(QFile::encodeName(m_iniPath).constData(), 0600), 0);
        QCOMPARE(IniValue("SERVER", "host"), QStringLiteral("<absent>"));
        QCOMPARE(StallSecondsSetting(), kDefaultStallSeconds);
    }

    // A portable copy keeps its settings beside it when it may; a system install never does, even where root
    // could write. Choosing the place makes no folder: only writing a setting does.
    void settingsFilePlacement_data() {
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<bool>("systemInstall");
        QTest::addColumn<bool>("besideProgram");
        // Only the name is made here; the test body creates the folder, since this function runs
        // before the rows do. The folder of the second row is left missing.
        const QString writable = TestRootFolder() + QStringLiteral("/portable");
        QTest::newRow("portable, writable folder") << writable << false << true;
        QTest::newRow("portable, missing folder")
            << TestRootFolder() + QStringLiteral("/no-such-folder") << false << false;
        // When the rows run in order, the first one has already left an option.ini in this folder;
        // a system install must pass over it and use the user's configuration folder.
        QTest::newRow("system install, writable folder") << writable << true << false;
    }
    void settingsFilePlacement() {
        QFETCH(QString, programFolder);
        QFETCH(bool, systemInstall);
        QFETCH(bool, besideProgram);
        QVERIFY(QDir().mkpath(TestRootFolder() + QStringLiteral("/portable")));
        const QString configFolder =
            QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/zelka-update");
        // The second row writes its settings here. Without removing them, the third row would find
        // the folder and the check that choosing a path makes no folder would fail.
        QDir(configFolder).removeRecursively();
        const QString path =
            SettingsFilePathFor(programFolder, systemInstall ? InstallKind::System : InstallKind::Portable);
        QCOMPARE(path, besideProgram ? programFolder + QStringLiteral("/option.ini")
                                     : configFolder + QStringLiteral("/option.ini"));
        QVERIFY(!QFileInfo::exists(configFolder));
        SetSettingsFilePathForTesting(path);
        // For the two rows that use the configuration folder, this write has to create the folder
        // just shown to be missing.
        WriteRememberedLogin(true, QStringLiteral("mechanic"), QStringLiteral("secret"));
        QVERIFY(QFileInfo(path).isFile());
    }

    // The folders of XDG_CONFIG_DIRS in their order, each once, relative ones left out; /etc/xdg without it.
    void systemFilesFollowConfigDirs_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("unset") << QByteArray()
                               << QStringList{QStringLiteral("/etc/xdg/zelka-update/option.ini")};
        QTest::newRow("in order, each once, relative ones ignored")
            << QByteArray("/srv/b::relative/x:/srv/a/:/srv/b")
            << QStringList{QStringLiteral("/srv/b/zelka-update/option.ini"),
                           QStringLiteral("/srv/a/zelka-update/option.ini")};
    }
    void systemFilesFollowConfigDirs() {
        QFETCH(QByteArray, variable);
        QFETCH(QStringList, files);
        if (variable.isNull())
            qunsetenv("XDG_CONFIG_DIRS");
        else
            qputenv("XDG_CONFIG_DIRS", variable);
        QCOMPARE(SystemSettingsFilePaths(), files);
    }

    // An administrator's file lies under the user's: each key comes from the user's file when it holds it,
    // else from the system file. host and http name one server: the file that holds either decides both.
    void systemFileLiesUnderTheUsers_data() {
        QTest::addColumn<QByteArray>("system");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("base");
        QTest::addColumn<long>("stallSeconds");
        QTest::newRow("system alone") << QByteArray("[SERVER]\nhttp=https://site.test\nstallSeconds=9\n")
                                      << QByteArray() << QStringLiteral("https://site.test") << 9L;
        QTest::newRow("system host") << QByteArray("[SERVER]\nhost=site.test\n") << QByteArray()
                                     << QStringLiteral("http://site.test") << kDefaultStallSeconds;
        QTest::newRow("the user's key wins, the others still come from the system")
            << QByteArray("[SERVER]\nhttp=https://site.test\nstallSeconds=9\n")
            << QByteArray("[SERVER]\nhttp=http://own.test\n[CARD]\nverify=0\n")
            << QStringLiteral("http://own.test") << 9L;
        QTest::newRow("the user's host is not overridden by the system's http")
            << QByteArray("[SERVER]\nhttp=https://site.test\n") << QByteArray("[server]\nHOST=own.test\n")
            << QStringLiteral("http://own.test") << kDefaultStallSeconds;
        QTest::newRow("an empty value of the user's counts")
            << QByteArray("[SERVER]\nstallSeconds=9\n") << QByteArray("[SERVER]\nstallSeconds=\n")
            << QStringLiteral("http://") + QLatin1String(kDefaultOverseasHost) << kDefaultStallSeconds;
    }
    void systemFileLiesUnderTheUsers() {
        QFETCH(QByteArray, system);
        QFETCH(QByteArray, user);
        WriteTestFile(SystemFile(), system);
        if (!user.isEmpty())
            WriteTestFile(m_iniPath, user);
        QTEST(ServerBaseUrl(), "base");
        QTEST(StallSecondsSetting(), "stallSeconds");
    }

    // The first folder of XDG_CONFIG_DIRS is the more important one; a later one still gives what the
    // first lacks.
    void earlierSystemFolderWins() {
        const QString first = TestRootFolder() + QStringLiteral("/site-first");
        const QString second = TestRootFolder() + QStringLiteral("/site-second");
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(first + QLatin1Char(':') + second));
        WriteTestFile(SystemFile(first), "[SERVER]\nhost=first.test\n");
        WriteTestFile(SystemFile(second), "[SERVER]\nhost=second.test\n[CACHE]\nmaxMB=5\n");
        QCOMPARE(ServerHost(), QStringLiteral("first.test"));
        QCOMPARE(PackageCacheLimitSetting(), qint64(5) * 1000 * 1000);
    }

    // The program writes the user's file alone, and what it writes there is read from there alone: an
    // account or a card root in the system file is no one's.
    void nothingIsWrittenToTheSystemFile() {
        const QByteArray system =
            "[HELPER]\r\nremember=1\r\nusername=site\r\n[CARD]\r\nlastRoot=/site/card\r\n"
            "[SERVER]\r\nhost=site.test\r\n";
        WriteTestFile(SystemFile(), system);
        QString name, password;
        QVERIFY(!ReadRememberedLogin(name, password));
        QCOMPARE(LastCardRoot(), QString());

        WriteRememberedLogin(true, QStringLiteral("mechanic"), QStringLiteral("s3cret-Pass"));
        RememberCardRoot(QStringLiteral("/media/card"));
        QCOMPARE(ReadTestFile(SystemFile()), system);
        QVERIFY(ReadRememberedLogin(name, password));
        QCOMPARE(name, QStringLiteral("mechanic"));
        QCOMPARE(LastCardRoot(), QStringLiteral("/media/card"));
        // The user's file holds what was written, and nothing of the system's.
        QCOMPARE(IniValue("SERVER", "host"), QStringLiteral("<absent>"));
        QCOMPARE(ServerHost(), QStringLiteral("site.test"));
    }

    // A value in double quotes is the text between them, as the usual INI readers take it.
    void quotedValues_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("value");
        QTest::newRow("quoted") << QByteArray("host=\"example.test\"") << QStringLiteral("example.test");
        // Blanks outside the quotes go first, then the pair of quotes; blanks between the quotes
        // stay.
        QTest::newRow("quoted, blanks outside") << QByteArray("host = \"a b\" ") << QStringLiteral("a b");
        // Empty quotes give an empty value, not "<absent>": the key is there.
        QTest::newRow("empty quotes") << QByteArray("host=\"\"") << QString();
        QTest::newRow("one quote stays") << QByteArray("host=\"open") << QStringLiteral("\"open");
        QTest::newRow("inner quotes stay") << QByteArray("host=a\"b\"c") << QStringLiteral("a\"b\"c");
    }
    void quotedValues() {
        QFETCH(QByteArray, line);
        // The number stands in quotes too, which shows that they are taken off before a setting is
        // turned into a number.
        WriteTestFile(m_iniPath, "[SERVER]\r\n" + line + "\r\nstallSeconds=\"7\"\r\n");
        QFETCH(QString, value);
        QCOMPARE(IniValue("SERVER", "host"), value);
        QCOMPARE(StallSecondsSetting(), 7L);
    }
};

// A class with Q_OBJECT declared in a .cpp file needs its moc file included after the class, as
// the next line does; the meta-object code has to see the full declaration.
ZELKA_TEST_MAIN(TestSettings)
#include "test_settings.moc"
