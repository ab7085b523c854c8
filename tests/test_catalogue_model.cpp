#include "support/test_support.h"

#include "core/session.h"
#include "engine/catalogue_model.h"

#include <QDir>

#include <json/json.h>

#include <memory>

namespace {

// Bad JSON here is a mistake in the test itself, so the run is ended at once rather than going on
// with an empty value.
Json::Value ParseJson(const QByteArray& text) {
    Json::Value value;
    std::string errors;
    // The caller owns the reader that newCharReader returns; the unique_ptr frees it on return.
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.constData(), text.constData() + text.size(), &value, &errors))
        qFatal("bad JSON in test: %s", text.constData());
    return value;
}

// A brand entry for path X with the given versions, as the catalogue list sends it.
QByteArray BrandEntry(const QStringList& versions) {
    // Version V1.9 gets the path /f/V1.9.7z and the time t-V1.9, so a test can tell which version
    // a field came from. The texts go in without escaping and must already be valid inside a JSON
    // string.
    QByteArray files;
    for (const QString& version : versions) {
        if (!files.isEmpty())
            files += ',';
        // The entries keep the order of the list, so a test can pass them unsorted. An empty list
        // gives an empty array, not a missing field.
        files += "{\"version\":\"" + version.toUtf8() + "\",\"path\":\"/f/" + version.toUtf8() +
                 ".7z\",\"publishTime\":\"t-" + version.toUtf8() + "\"}";
    }
    return "{\"path\":\"X\",\"carKindName\":\"Brand X\",\"carKindFiles\":[" + files + "]}";
}

QStringList VersionTexts(const QVector<CPackageVersion>& versions) {
    QStringList texts;
    for (const CPackageVersion& version : versions)
        texts.append(version.m_version);
    return texts;
}

} // namespace

class TestCatalogueModel : public QObject {
    Q_OBJECT

private:
    QString m_card;
    // Tells FromEntry, through cardRoot, where the card is; Brand passes it along with every
    // entry.
    CSession m_session;

    // Makes bare folders without a marker file, which stand for copies that did not finish. A
    // failed QVERIFY leaves only this helper, so the calling test goes on, though it is counted as
    // failed.
    void MakeVersionFolders(const QStringList& versions) {
        for (const QString& version : versions)
            QVERIFY(QDir().mkpath(m_card + QStringLiteral("/CarDB/X/") + version));
    }

    CBrand Brand(const QByteArray& entry) {
        CBrand brand;
        if (!CBrand::FromEntry(ParseJson(entry), m_session, brand))
            qFatal("brand entry refused: %s", entry.constData());
        return brand;
    }

private slots:
    void init() {
        m_session = SessionWithEmptyCard();
        m_card = m_session.cardRoot;
        QVERIFY(!m_card.isEmpty());
    }

    // One leading v or V is skipped, then a number is read as far as it goes: V2.3.1 gives 2.3 and
    // 1.23abc gives 1.23. VV2 still has a letter in front after the skip and gives 0, as does an
    // empty text.
    void versionNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<float>("number");
        // The text is read as a decimal number, so V1.10 is 1.1 and the closing zero is lost. The
        // order of versions rests on this.
        QTest::newRow("V1.10") << QStringLiteral("V1.10") << 1.1f;
        QTest::newRow("lower v") << QStringLiteral("v2.00") << 2.0f;
        QTest::newRow("no v") << QStringLiteral("3.5") << 3.5f;
        QTest::newRow("two dots") << QStringLiteral("V2.3.1") << 2.3f;
        QTest::newRow("two letters") << QStringLiteral("VV2") << 0.0f;
        QTest::newRow("trailing letters") << QStringLiteral("1.23abc") << 1.23f;
        QTest::newRow("blank after v") << QStringLiteral("V 4.5") << 4.5f;
        QTest::newRow("empty") << QString() << 0.0f;
        // A real NaN would be neither larger nor smaller than any other version and would upset
        // the sorting, so it has to read as 0.
        QTest::newRow("not a number") << QStringLiteral("Vnan") << 0.0f;
        // 1e300 fits a double but lies far beyond the largest float, about 3.4e38, and becomes
        // infinity.
        QTest::newRow("beyond float") << QStringLiteral("V1e300") << std::numeric_limits<float>::infinity();
    }
    void versionNumber() {
        QFETCH(QString, text);
        QFETCH(float, number);
        // QCOMPARE allows floats a small relative difference, so this does not demand equality to
        // the last bit.
        QCOMPARE(VersionNumber(text), number);
    }

    void versionOrder_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("order"); // 1: first is newer, -1: second is newer, 0: equal
        QTest::newRow("10.1 over 9.9") << QStringLiteral("V10.1") << QStringLiteral("V9.9") << 1;
        QTest::newRow("1.9 over 1.10") << QStringLiteral("V1.9") << QStringLiteral("V1.10") << 1;
        QTest::newRow("1.2 equals 1.20") << QStringLiteral("V1.2") << QStringLiteral("V1.20") << 0;
        QTest::newRow("V2.0 equals v2.00") << QStringLiteral("V2.0") << QStringLiteral("v2.00") << 0;
        // Single precision: differences below its resolution do not count.
        QTest::newRow("float rounding") << QStringLiteral("V1.00000001") << QStringLiteral("V1") << 0;
    }
    void versionOrder() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, order);
        QCOMPARE(CPackageVersion(first).IsNewerThan(CPackageVersion(second)), order > 0);
        QCOMPARE(CPackageVersion(second).IsNewerThan(CPackageVersion(first)), order < 0);
    }

    void listsAreSortedNewestFirst() {
        MakeVersionFolders({QStringLiteral("V1.2"), QStringLiteral("V1.10"), QStringLiteral("V1.9")});
        const CBrand brand = Brand(BrandEntry({"V1.10", "V1.9", "V1.2"}));
        const QStringList expected = {QStringLiteral("V1.9"), QStringLiteral("V1.2"),
                                      QStringLiteral("V1.10")};
        QCOMPARE(VersionTexts(brand.m_serverVersions), expected);
        QCOMPARE(VersionTexts(brand.m_localVersions), expected);
        QCOMPARE(brand.m_name, QStringLiteral("Brand X"));
        QCOMPARE(brand.m_serverVersions.first().m_path, QStringLiteral("/f/V1.9.7z"));
        QCOMPARE(brand.m_serverVersions.first().m_installed, 0);
    }

    // An update is due when the newest version offered is above the newest on the card, or when
    // that version is there but its copy did not finish.
    void brandNeedsUpdate_data() {
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<bool>("needed");
        // v2.00 equals V2.0 in value but not in name, and needs no update although the folder has
        // no marker. The missing marker counts further down, where the folder's name differs from
        // the version only in letter case.
        QTest::newRow("same value") << QStringList{"V2.0"} << QStringList{"v2.00"} << false;
        QTest::newRow("older on card") << QStringList{"V2.0"} << QStringList{"V1.99"} << true;
        QTest::newRow("nothing on card") << QStringList{"V2.0"} << QStringList() << true;
        QTest::newRow("nothing offered") << QStringList() << QStringList{"V1.0"} << false;
        QTest::newRow("newer on card") << QStringList{"V2.5"} << QStringList{"V3.0"} << false;
        // The server's versions are given oldest first and V1.0 is on both sides. Only the newest
        // of each count, 3.0 against 2.0, so an update is due.
        QTest::newRow("newest compared")
            << QStringList{"V1.0", "V3.0"} << QStringList{"V2.0", "V1.0"} << true;
        // A copy cut short leaves the version's folder without its marker, which is copied last; a marker
        // of any language shows the copy ended.
        QTest::newRow("newest on card, copy cut short") << QStringList{"V2.0"} << QStringList{"v2.0"} << true;
        QTest::newRow("newest on card, whole")
            << QStringList{"V2.0"} << QStringList{"v2.0", "data.DE"} << false;
    }
    void brandNeedsUpdate() {
        QFETCH(QStringList, server);
        QFETCH(QStringList, local);
        QFETCH(bool, needed);
        // A "data." entry in the list is a marker in the folder before it.
        for (qsizetype i = local.size() - 1; i > 0; --i) {
            if (!local[i].startsWith(QLatin1String("data.")))
                continue;
            // Going backwards, taking an entry out does not shift those still to be visited.
            // {"v2.0", "data.DE"} writes CarDB/X/v2.0/data.DE and leaves {"v2.0"}. The entry in
            // front must be a folder, so a row can give each version one marker only.
            const QString marker = local.takeAt(i);
            WriteTestFile(m_card + QStringLiteral("/CarDB/X/") + local[i - 1] + QLatin1Char('/') + marker,
                          "marker");
        }
        // Runs after the markers have been taken out, or data.DE would become a version folder of
        // its own. A folder already made for its marker does no harm, since mkpath also succeeds
        // when the path exists.
        MakeVersionFolders(local);
        QCOMPARE(Brand(BrandEntry(server)).NeedsUpdate(), needed);
    }

    void brandWithoutVersionList() {
        const CBrand brand = Brand("{\"path\":\"X\",\"carKindName\":\"X\"}");
        QVERIFY(brand.m_serverVersions.isEmpty());
        QVERIFY(!brand.NeedsUpdate());
    }

    void packageNeedsUpdate_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("needed");
        QTest::newRow("ecudata") << QByteArray(R"({"name":"ecudata","vers":[{"version":"V1"}]})") << false;
        QTest::newRow("ECUDATA") << QByteArray(R"({"name":"ECUDATA","vers":[{"version":"V1"}]})") << true;
        QTest::newRow("no versions") << QByteArray(R"({"name":"tools","vers":[]})") << false;
    }
    void packageNeedsUpdate() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, needed);
        CCommonPackage package;
        QVERIFY(CCommonPackage::FromEntry(ParseJson(entry), package));
        QCOMPARE(package.NeedsUpdate(), needed);
    }

    void versionChoicesNewestFirst() {
        const CBrand brand = Brand(R"({"path":"X","carKindFiles":[
            {"version":"V1.0","publishTime":"2020-01-02"},{"version":"V1.1","publishTime":"2020-03-04"}]})");
        QStringList choices = {QStringLiteral("stale")};
        brand.VersionChoices(choices);
        QCOMPARE(choices, QStringList({"V1.1 | 2020-03-04", "V1.0 | 2020-01-02"}));
    }

    void installedAndMarks() {
        CBrand brand = Brand(BrandEntry({"V1.1"}));
        MakeVersionFolders({QStringLiteral("v1.1")});
        WriteTestFile(m_card + QStringLiteral("/CarDB/X/v1.1/data.EN"), "");
        QVERIFY(brand.IsVersionInstalled(m_session, QStringLiteral("V1.1")));
        // The server list is matched exactly, the card without regard to letter case.
        QVERIFY(!brand.IsVersionInstalled(m_session, QStringLiteral("v1.1")));

        CCommonPackage package;
        QVERIFY(CCommonPackage::FromEntry(ParseJson(R"({"name":"p","vers":[{"version":"V1.1"}]})"), package));
        QVERIFY(!package.IsVersionInstalled(QStringLiteral("V1.1")));
        package.MarkVersion(QStringLiteral("v1.1"), 1);
        QVERIFY(!package.IsVersionInstalled(QStringLiteral("V1.1")));
        package.MarkVersion(QStringLiteral("V1.1"), 1);
        QVERIFY(package.IsVersionInstalled(QStringLiteral("V1.1")));
        package.MarkVersion(QStringLiteral("V1.1"), 0);
        QVERIFY(!package.IsVersionInstalled(QStringLiteral("V1.1")));
    }

    void productCounts() {
        const Json::Value data = ParseJson(R"([{"name":"a","productInfoID":7,"vers":[]},
                                                {"name":"b","productInfoID":9,"vers":[]}])");
        CCatalogue product;
        for (const Json::Value& entry : data) {
            CCommonPackage package;
            QVERIFY(CCommonPackage::FromEntry(entry, package));
            product.AddPackage(package);
        }
        product.AddBrand(Brand(BrandEntry({"V1"})));
        QCOMPARE(product.m_packages.first().m_productInfoId, 7);
        QCOMPARE(product.EntryCount(), 3);
        product.Clear();
        QCOMPARE(product.EntryCount(), 0);
    }

    void wrongTypesReadAsMissing() {
        QTest::ignoreMessage(QtDebugMsg, "catalogue: brand entry dropped: not an object");
        const CBrand brand = Brand(R"({"path":"X","carKindName":12,"carKindFiles":[
            {"version":1.5,"path":["p"],"publishTime":null},"V9",[],{"version":"V1"}]})");
        QCOMPARE(brand.m_name, QString());
        QCOMPARE(VersionTexts(brand.m_serverVersions), QStringList({QStringLiteral("V1"), QString()}));
        QCOMPARE(brand.m_serverVersions.last().m_path, QString());
        QVERIFY(Brand(R"({"path":"X","carKindFiles":{"version":"V1"}})").m_serverVersions.isEmpty());

        CCommonPackage package;
        QVERIFY(
            CCommonPackage::FromEntry(ParseJson(R"({"name":"p","productInfoID":"7","vers":"V1"})"), package));
        QCOMPARE(package.m_productInfoId, 0);
        QVERIFY(package.m_serverVersions.isEmpty());
        QVERIFY(!CCommonPackage::FromEntry(ParseJson("[1]"), package));
        CBrand notABrand;
        QVERIFY(!CBrand::FromEntry(ParseJson("\"X\""), m_session, notABrand));
    }

    void namesAreUtf8() {
        // The bytes c3 ab are the letter ë in UTF-8. The second name has the single byte eb, which
        // opens a three-byte sequence but is followed by a blank, so the text cannot be decoded.
        QCOMPARE(Brand("{\"path\":\"X\",\"carKindName\":\"Citro\xc3\xabn\"}").m_name,
                 QStringLiteral("Citroën"));
        // Bytes that are no UTF-8 give an empty text; the record is still built.
        QCOMPARE(Brand("{\"path\":\"X\",\"carKindName\":\"Citro\xeb n\"}").m_name, QString());
    }

    void hostileNamesAreDropped_data() {
        QTest::addColumn<QByteArray>("brandPath");
        QTest::newRow("parent") << QByteArray("../Other");
        QTest::newRow("parent inside") << QByteArray("Benz/../..");
        QTest::newRow("backslash parent") << QByteArray("..\\\\..");
        QTest::newRow("absolute") << QByteArray("/home");
        QTest::newRow("empty") << QByteArray();
        // The system would end the path at the zero character, in CarDB itself.
        QTest::newRow("parent before a zero character") << QByteArray("..\\u0000x");
    }
    void hostileNamesAreDropped() {
        QFETCH(QByteArray, brandPath);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^catalogue: brand .* dropped")));
        CBrand brand;
        QVERIFY(!CBrand::FromEntry(ParseJson("{\"path\":\"" + brandPath + "\",\"carKindName\":\"B\"}"),
                                   m_session, brand));
    }

    void hostileVersionsAreDropped() {
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("^catalogue: version \"\\.\\./x\" dropped")));
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("^catalogue: version \"/x\" dropped")));
        const CBrand brand = Brand(BrandEntry({"../x", "V1.0", "/x"}));
        QCOMPARE(VersionTexts(brand.m_serverVersions), QStringList({QStringLiteral("V1.0")}));
    }
};

ZELKA_TEST_MAIN(TestCatalogueModel)
#include "test_catalogue_model.moc"
