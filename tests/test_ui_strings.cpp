#include "support/test_support.h"

#include "core/build_info.h"
#include "core/globals.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

class TestUiStrings : public QObject {
    Q_OBJECT

private:
    QString m_workFolder;

    // The body goes in as it is, without escaping, so a test can write nested elements and
    // entities. Only the XML declaration and the root element are added.
    void WriteLanguageFile(const char* code, const QByteArray& body) {
        WriteTestFile(m_workFolder + QStringLiteral("/Language/%1.xml").arg(QLatin1String(code)),
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>" + body + "</resources>\n");
    }

    // The table a string file holds, read as the program reads it.
    static QHash<QString, QString> TableOf(const QString& path) {
        // Loading fills the one table of the process, so the texts are copied out here. That lets
        // a caller hold two languages side by side, although the second load replaces the first. A
        // file that cannot be loaded gives an empty table.
        if (!LoadStringTable(path))
            return {};
        QHash<QString, QString> table;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // The keys are searched in the raw file, because lookup offers no list of them. Only
        // elements written as a string tag with name as its first attribute are found; the texts
        // still come from the program's own parser.
        static const QRegularExpression name(QStringLiteral("<string name=\"([^\"]+)\""));
        for (QRegularExpressionMatchIterator it = name.globalMatch(QString::fromUtf8(file.readAll()));
             it.hasNext();) {
            const QString key = it.next().captured(1);
            table.insert(key, LookupText(key));
        }
        return table;
    }

    // The columns a line takes on a terminal: two for a wide East Asian character.
    static int TerminalColumns(const QString& line) {
        int columns = 0;
        for (const QChar character : line) {
            // For example, \"ab\" followed by U+4E00 takes 1 + 1 + 2 = 4 columns. The loop sees
            // UTF-16 units, so a character stored as a surrogate pair counts as 1 + 1 = 2.
            const char16_t code = character.unicode();
            const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                              (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                              (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                              (code >= 0xFFE0 && code <= 0xFFE6);
            columns += wide ? 2 : 1;
        }
        return columns;
    }

private slots:
    // Points the settings at a file of the test, so the user's own language setting cannot change
    // the results.
    void initTestCase() { SetSettingsFilePathForTesting(TestRootFolder() + QStringLiteral("/option.ini")); }

    // Runs before each test and each data row, so a language file written by one is not found by
    // the next. From the second time on, the folder removed is also the current one, so it has to
    // be entered again after it is made anew.
    void init() {
        // The string files are looked up relative to the current folder.
        m_workFolder = TestRootFolder() + QStringLiteral("/work");
        QDir(m_workFolder).removeRecursively();
        QVERIFY(QDir().mkpath(m_workFolder));
        QVERIFY(QDir::setCurrent(m_workFolder));
    }

    void builtInEnglishFile() {
        // The work folder is empty, so there is no file for cn: the built-in strings are loaded
        // and the language code says en, not the code asked for.
        LoadStringFile(QStringLiteral("cn"));
        QCOMPARE(g_uiLang, QStringLiteral("en"));
        QCOMPARE(LookupText("EXEHAVESTART"), QStringLiteral("The program has started"));
        QCOMPARE(LookupText("notlogin"), QStringLiteral("Not logged in"));
        QCOMPARE(LookupText("no such key"), QStringLiteral("ZELKA:Undefined"));
        // Keys are case-sensitive: the same word in capitals was found above.
        QCOMPARE(LookupText("exehavestart"), QStringLiteral("ZELKA:Undefined"));
        // The region follows the file actually loaded, not the system language.
        QCOMPARE(RegionHostForUiLanguage(g_uiLang), OverseasServerHost());
    }

    void keysTheBuiltInFileLeftOpenHaveTexts() {
        LoadStringFile(QStringLiteral("en"));
        // The key doubles as the failure message, so the report names the text that is missing.
        for (const char* key : {"usernamewrong", "unknownerror", "snserror", "usernameformaterror",
                                "modifyfailed", "inputdealercode"})
            QVERIFY2(LookupText(key) != QLatin1String(kUndefinedText), key);
    }

    void systemLanguageFileIsPreferred() {
        WriteLanguageFile("de", "<string name=\"notlogin\">Nicht angemeldet</string>");
        QCOMPARE(LanguageCodeForId(1031), QStringLiteral("de"));
        LoadStringFile(LanguageCodeForId(1031));
        QCOMPARE(g_uiLang, QStringLiteral("de"));
        QCOMPARE(LookupText("notlogin"), QStringLiteral("Nicht angemeldet"));
        // No mixing: a key the German file lacks is undefined, not English.
        QCOMPARE(LookupText("quit"), QStringLiteral("ZELKA:Undefined"));
    }

    void languageIdsWithoutACodeGiveEnglish_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("code");
        QTest::newRow("1031") << 1031 << QStringLiteral("de");
        QTest::newRow("1041") << 1041 << QStringLiteral("jp");
        QTest::newRow("1042") << 1042 << QStringLiteral("kr");
        QTest::newRow("1049") << 1049 << QStringLiteral("ru");
        QTest::newRow("2052") << 2052 << QStringLiteral("cn");
        // The whole id has to match, not just its language part. 3079 is 0x0C07 and 1031 is
        // 0x0407; both carry language 7 in the low bits, yet only 1031 gives de.
        QTest::newRow("3079 German, Austria") << 3079 << QStringLiteral("en");
        QTest::newRow("1033") << 1033 << QStringLiteral("en");
        QTest::newRow("none") << 0 << QStringLiteral("en");
    }
    void languageIdsWithoutACodeGiveEnglish() {
        QFETCH(int, id);
        QFETCH(QString, code);
        QCOMPARE(LanguageCodeForId(id), code);
    }

    // The language part of a locale decides: any German locale gives German; Chinese only where the
    // simplified script is written; a language without strings gives none.
    void languageCodeOfALocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        // The cases also show that the character set and the modifier are ignored (ko_KR.UTF-8@x
        // gives kr) and that a hyphen separates as well as an underscore. For Chinese, a script
        // that is given outweighs the territory: zh-Hans-HK gives cn. No match is an empty code
        // here, whereas the lookup by id answers en.
        const QList<QPair<const char*, const char*>> cases = {
            {"de_AT.UTF-8", "de"},   {"de_CH", "de"},        {"de", "de"},          {"ja_JP", "jp"},
            {"ko_KR.UTF-8@x", "kr"}, {"ru_RU.KOI8-R", "ru"}, {"zh_CN.UTF-8", "cn"}, {"zh_SG", "cn"},
            {"zh_Hans", "cn"},       {"zh-Hans-HK", "cn"},   {"zh_TW.UTF-8", ""},   {"fr_CA", "fr"},
            {"pt_BR", "pt"},         {"es_MX", "es"},        {"it_CH", "it"},       {"pl_PL", "pl"},
            {"tr_TR", "tr"},         {"en_GB", "en"},        {"nl_NL", ""},         {"C", ""},
        };
        for (const auto& [locale, code] : cases)
            QTest::newRow(locale) << QString::fromLatin1(locale) << QString::fromLatin1(code);
    }
    void languageCodeOfALocale() {
        QFETCH(QString, locale);
        QFETCH(QString, code);
        QCOMPARE(LanguageCodeForLocale(locale), code);
    }

    // [UI] language over the environment, but only a code of the shipped languages (it names a file); the
    // environment's languages in gettext's order; English when none has strings.
    void systemLanguageCode_data() {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QString>("code");
        QTest::newRow("Austrian German")
            << QByteArray("de_AT.UTF-8") << QByteArray() << QByteArray() << QStringLiteral("de");
        // LANGUAGE is a list in order of preference: nl has no strings, so the next entry, fr, is
        // taken, and LANG is not what decides.
        QTest::newRow("LANGUAGE's first with strings")
            << QByteArray("nl_NL.UTF-8") << QByteArray("nl:fr") << QByteArray() << QStringLiteral("fr");
        QTest::newRow("traditional Chinese")
            << QByteArray("zh_TW.UTF-8") << QByteArray() << QByteArray() << QStringLiteral("en");
        // A locale of C switches the LANGUAGE list off, as in gettext, so de is not taken.
        QTest::newRow("C locale") << QByteArray("C") << QByteArray("de") << QByteArray()
                                  << QStringLiteral("en");
        // The value is accepted despite its leading blank and its capitals.
        QTest::newRow("setting over the system") << QByteArray("de_DE.UTF-8") << QByteArray()
                                                 << QByteArray("language= FR") << QStringLiteral("fr");
        // The value is no known code, so it is dropped and the environment decides as if nothing
        // were set.
        QTest::newRow("setting that names no language")
            << QByteArray("ru_RU.UTF-8") << QByteArray() << QByteArray("language=../../etc/x")
            << QStringLiteral("ru");
    }
    void systemLanguageCode() {
        QFETCH(QByteArray, lang);
        QFETCH(QByteArray, language);
        QFETCH(QByteArray, setting);
        QFETCH(QString, code);
        WriteTestFile(TestRootFolder() + QStringLiteral("/option.ini"), "[UI]\n" + setting + "\n");
        // LC_ALL takes precedence over LANG, so it is emptied first; otherwise the row's locale
        // would have no effect.
        qputenv("LC_ALL", "");
        qputenv("LANG", lang);
        qputenv("LANGUAGE", language);
        QCOMPARE(SystemLanguageCode(), code);
        // Environment and settings file outlast the test function, so they are reset to neutral
        // values for the tests that follow.
        qputenv("LC_ALL", "C");
        qputenv("LANG", "C");
        qputenv("LANGUAGE", "");
        WriteTestFile(TestRootFolder() + QStringLiteral("/option.ini"), "");
    }

    void localEnglishFileReplacesBuiltIn() {
        // The language code is en with either source, so only a changed text can show that the
        // file in the folder was used.
        WriteLanguageFile("en", "<string name=\"quit\">Leave</string>");
        LoadStringFile(QStringLiteral("en"));
        QCOMPARE(g_uiLang, QStringLiteral("en"));
        QCOMPARE(LookupText("quit"), QStringLiteral("Leave"));
    }

    void brokenFileFallsBackToBuiltIn() {
        // The file breaks off inside an element. A text read before the error must not survive, so
        // the key it names is looked up afterwards and has to give the built-in word.
        WriteTestFile(m_workFolder + QStringLiteral("/Language/ru.xml"), "<resources><string name=\"quit\">");
        LoadStringFile(QStringLiteral("ru"));
        QCOMPARE(g_uiLang, QStringLiteral("en"));
        QCOMPARE(LookupText("quit"), QStringLiteral("Quit"));
    }

    // An install's string files lie in one data folder, whether the program lies in bin/ (the command line,
    // a portable install's desktop program) or in the private program folder (a system install's desktop
    // program, behind its launcher name). The layout is that of the default install directories.
    void installedDataFolderOfEachProgramFolder_data() {
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<QString>("dataFolder");
        QTest::newRow("bin") << QStringLiteral("/usr/bin") << QStringLiteral("/usr/share/zelka-update");
        QTest::newRow("private folder")
            << QStringLiteral("/usr/libexec/zelka-update") << QStringLiteral("/usr/share/zelka-update");
        QTest::newRow("another prefix") << QStringLiteral("/home/u/.local/libexec/zelka-update/")
                                        << QStringLiteral("/home/u/.local/share/zelka-update");
        QTest::newRow("a folder of that name elsewhere")
            << QStringLiteral("/opt/my-zelka-update") << QStringLiteral("/opt/share/zelka-update");
    }

    void installedDataFolderOfEachProgramFolder() {
        QFETCH(QString, programFolder);
        QFETCH(QString, dataFolder);
        QCOMPARE(InstalledDataFolderFor(programFolder), dataFolder);
    }

    void elementRules() {
        // One file holds all the cases: the first of two equal names wins, an element without a
        // name is not stored under an empty key, any tag name is accepted, the text of inner
        // elements is joined (a, b and c give abc), and entities are decoded.
        WriteLanguageFile("jp", "<string name=\"twice\">first</string>"
                                "<string name=\"twice\">second</string>"
                                "<string>no name</string>"
                                "<other name=\"anyTag\">tag names do not matter</other>"
                                "<string name=\"nested\">a<b>b</b>c</string>"
                                "<string name=\"entity\">&lt;&amp;&gt;</string>");
        LoadStringFile(QStringLiteral("jp"));
        QCOMPARE(LookupText("twice"), QStringLiteral("first"));
        QCOMPARE(LookupText(""), QStringLiteral("ZELKA:Undefined"));
        QCOMPARE(LookupText("anyTag"), QStringLiteral("tag names do not matter"));
        QCOMPARE(LookupText("nested"), QStringLiteral("abc"));
        QCOMPARE(LookupText("entity"), QStringLiteral("<&>"));
    }

    void externalEntitiesAreNotLoaded() {
        const QString secret = TestRootFolder() + QStringLiteral("/secret.txt");
        WriteTestFile(secret, "leaked");
        WriteTestFile(m_workFolder + QStringLiteral("/Language/kr.xml"),
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE resources [<!ENTITY x SYSTEM \"file://" +
                          QFile::encodeName(secret) +
                          "\">]>\n<resources><string name=\"quit\">&x;</string></resources>");
        LoadStringFile(QStringLiteral("kr"));
        // The entity points to a file that exists and has known content, so a parser that followed
        // it would be noticed. Whether loading then fails or merely drops the entity is left open.
        QVERIFY(!LookupText("quit").contains(QStringLiteral("leaked")));
    }

    // Every translated string file has every key of the built-in one, with the same placeholders and no empty
    // text where the built-in one has words, and its help of the command line fits a terminal of 80 columns
    // (East Asian characters take two).
    void translationsKeepEveryKey_data() {
        QTest::addColumn<QString>("code");
        const QStringList files =
            QDir(QStringLiteral(ZELKA_LANGUAGE_DIR)).entryList({QStringLiteral("*.xml")});
        // With no files there would be no rows, and nothing would be compared.
        QVERIFY(!files.isEmpty());
        for (const QString& file : files)
            QTest::newRow(qPrintable(file)) << file.chopped(4);
    }
    void translationsKeepEveryKey() {
        QFETCH(QString, code);
        // The result is a copy, so it stays valid when the next line loads another language over
        // it.
        const QHash<QString, QString> builtIn = TableOf(BuiltinStringsResource());
        const QHash<QString, QString> translated =
            TableOf(QStringLiteral(ZELKA_LANGUAGE_DIR "/%1.xml").arg(code));
        // Comparing sets catches both directions: a key the translation lacks and a key only the
        // translation has.
        QCOMPARE(QSet<QString>(translated.keyBegin(), translated.keyEnd()),
                 QSet<QString>(builtIn.keyBegin(), builtIn.keyEnd()));
        // Placeholders are compared as a set, since word order differs between languages: \"%1 of
        // %2\" and \"%2: %1\" match, but leaving out %2 does not. Only one digit is read, so %12
        // would count as %1.
        static const QRegularExpression placeholder(QStringLiteral("%[0-9]"));
        const auto placeholders = [](const QString& text) {
            QSet<QString> found;
            for (QRegularExpressionMatchIterator it = placeholder.globalMatch(text); it.hasNext();)
                found << it.next().captured();
            return found;
        };
        for (auto entry = builtIn.constBegin(); entry != builtIn.constEnd(); ++entry) {
            QVERIFY2(placeholders(translated.value(entry.key())) == placeholders(entry.value()),
                     qPrintable(entry.key()));
            // This works both ways: a text that is blank in the built-in file has to be blank in
            // the translation too.
            QVERIFY2(translated.value(entry.key()).trimmed().isEmpty() == entry.value().trimmed().isEmpty(),
                     qPrintable(entry.key()));
        }
        // The limit applies to each line by itself; 40 wide characters fill it exactly.
        for (const QString& line : translated.value(QStringLiteral("cli_usage")).split(QLatin1Char('\n')))
            QVERIFY2(TerminalColumns(line) <= 80, qPrintable(line));
    }

    void cardLanguageFiles_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("EN") << QStringLiteral("EN") << QByteArray("English");
        QTest::newRow("TW") << QStringLiteral("TW") << QByteArray("Traditional");
        // Codes are matched in capitals only. A code without a name is still written to lang.dat
        // as given, and the name comes out empty.
        QTest::newRow("lower case has no name") << QStringLiteral("en") << QByteArray();
        QTest::newRow("unknown") << QStringLiteral("XX") << QByteArray();
    }
    void cardLanguageFiles() {
        QFETCH(QString, code);
        QFETCH(QByteArray, name);
        const QString folder = m_workFolder + QStringLiteral("/sys/");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(WriteCardLanguage(folder, code));
        QCOMPARE(ReadTestFile(folder + QStringLiteral("lang.dat")), code.toUtf8());
        QCOMPARE(ReadTestFile(folder + QStringLiteral("lang")), name);
        // Even with no name to write, the file has to be there, which this checks apart from its
        // content.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("lang")));
    }

    void cardLanguageNeedsAnExistingFolder() {
        const QString folder = m_workFolder + QStringLiteral("/missing/");
        // The call reports failure and does not create the folder on its own.
        QVERIFY(!WriteCardLanguage(folder, QStringLiteral("EN")));
        QVERIFY(!QFileInfo::exists(folder));
    }
};

ZELKA_TEST_MAIN(TestUiStrings)
#include "test_ui_strings.moc"
