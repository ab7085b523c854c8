// The manifests of brand versions on the card: written in the version's own copy, read back later to tell
// a sound version from a damaged one, and gone with the version.

#include "support/test_support.h"

#include "core/ui_strings.h"
#include "engine/card_manifest.h"
#include "engine/catalogue_model.h"
#include "engine/version_manager.h"
#include "install/folder_operations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

bool IsMarker(const QString& relativePath) {
    return QFileInfo(relativePath).fileName().startsWith(QLatin1String("data."), Qt::CaseInsensitive);
}

CBrand Brand(const QString& name, const QString& path) {
    CBrand brand;
    brand.m_name = name;
    brand.m_path = path;
    return brand;
}

} // namespace

class TestCardManifest : public QObject {
    Q_OBJECT

private:
    QString m_card;
    QString m_staging;

    QString VersionFolder() const { return m_card + QStringLiteral("/CarDB/Benz/EU/V2.0"); }
    QString ManifestFile() const {
        return m_card + QStringLiteral("/.zelka-update/manifests/Benz/EU/V2.0.json");
    }
    CCardVersion Version() const {
        return {QStringLiteral("Benz"), QStringLiteral("Benz/EU"), QStringLiteral("V2.0")};
    }

    // Installs Benz V2.0 (brand path "Benz/EU") as the update does, with the marker of one language: staged
    // with its manifest, one copy.
    bool Install(const QString& marker = QStringLiteral("data.EN")) {
        QDir(m_staging).removeRecursively();
        const QString staged = m_staging + QStringLiteral("/CarDB/Benz/EU/V2.0");
        WriteTestFile(staged + QLatin1Char('/') + marker, marker.toUtf8());
        WriteTestFile(staged + QStringLiteral("/a.bin"), "alpha bytes");
        WriteTestFile(staged + QStringLiteral("/sub/b.bin"), "beta bytes");
        if (!StageVersionManifest(m_staging, m_card, QStringLiteral("Benz"), QStringLiteral("Benz/EU"),
                                  QStringLiteral("V2.0")))
            return false;
        return CopyFolderTree(m_staging, m_card, &IsMarker).result.Succeeded();
    }

private slots:
    void initTestCase() { LoadStringFile(QStringLiteral("en")); }

    void init() {
        m_card = TestRootFolder() + QStringLiteral("/card");
        m_staging = TestRootFolder() + QStringLiteral("/staging");
        QDir(m_card).removeRecursively();
        QVERIFY(QDir().mkpath(m_card));
    }

    void installedVersionIsSound() {
        QVERIFY(Install());
        QVERIFY(QFileInfo::exists(ManifestFile()));
        const QList<CCardVersion> versions = CardVersions(m_card);
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions[0].brandName, QStringLiteral("Benz"));
        QCOMPARE(versions[0].brandPath, QStringLiteral("Benz/EU"));
        QCOMPARE(versions[0].version, QStringLiteral("V2.0"));
        const CVersionCheck check = CheckCardVersion(m_card, versions[0]);
        QCOMPARE(int(check.state), int(CVersionCheck::State::Sound));
        QVERIFY(!check.Damaged());
    }

    // What happens to the card after the install, and what each depth of check makes of it.
    void damageIsFound_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<QStringList>("unexpected");
        QTest::addColumn<bool>("seenBySizes");
        QTest::newRow("byte changed")
            << QStringLiteral("byte") << QStringList() << QStringList{"a.bin"} << QStringList() << false;
        QTest::newRow("file cut short")
            << QStringLiteral("short") << QStringList() << QStringList{"sub/b.bin"} << QStringList() << true;
        QTest::newRow("file deleted")
            << QStringLiteral("delete") << QStringList{"sub/b.bin"} << QStringList() << QStringList() << true;
        QTest::newRow("marker deleted")
            << QStringLiteral("marker") << QStringList{"data.EN"} << QStringList() << QStringList() << true;
        QTest::newRow("file added") << QStringLiteral("add") << QStringList() << QStringList()
                                    << QStringList{"sub/extra.txt"} << true;
        QTest::newRow("version folder gone")
            << QStringLiteral("folder") << QStringList{"a.bin", "data.EN", "sub/b.bin"} << QStringList()
            << QStringList() << true;
    }

    void damageIsFound() {
        QFETCH(QString, damage);
        QFETCH(QStringList, missing);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, unexpected);
        QFETCH(bool, seenBySizes);
        QVERIFY(Install());
        const QString folder = VersionFolder();
        if (damage == QLatin1String("byte"))
            WriteTestFile(folder + QStringLiteral("/a.bin"), "alpha bytez");
        else if (damage == QLatin1String("short"))
            WriteTestFile(folder + QStringLiteral("/sub/b.bin"), "beta");
        else if (damage == QLatin1String("delete"))
            QVERIFY(QFile::remove(folder + QStringLiteral("/sub/b.bin")));
        else if (damage == QLatin1String("marker"))
            QVERIFY(QFile::remove(folder + QStringLiteral("/data.EN")));
        else if (damage == QLatin1String("add"))
            WriteTestFile(folder + QStringLiteral("/sub/extra.txt"), "left by someone");
        else
            QVERIFY(QDir(folder).removeRecursively());

        // The version stays listed though its marker or its folder went: its manifest names it.
        const QList<CCardVersion> versions = CardVersions(m_card);
        QCOMPARE(versions.size(), 1);
        const CVersionCheck check = CheckCardVersion(m_card, versions[0]);
        QCOMPARE(int(check.state), int(CVersionCheck::State::Damaged));
        QCOMPARE(check.missing, missing);
        QCOMPARE(check.changed, changed);
        QCOMPARE(check.unexpected, unexpected);
        QCOMPARE(CheckCardVersion(m_card, versions[0], VersionCheckDepth::Sizes).Damaged(), seenBySizes);
    }

    // A card copied to a file system that tells case apart, or written by another program, may spell names
    // otherwise: the card takes them for the same.
    void namesCompareWithoutCase() {
        QVERIFY(Install());
        QVERIFY(QFile::rename(VersionFolder() + QStringLiteral("/a.bin"),
                              VersionFolder() + QStringLiteral("/A.BIN")));
        QVERIFY(
            QDir().rename(m_card + QStringLiteral("/CarDB/Benz"), m_card + QStringLiteral("/CarDB/BENZ")));
        const QList<CCardVersion> versions = CardVersions(m_card);
        QCOMPARE(versions.size(), 1);
        QCOMPARE(int(CheckCardVersion(m_card, versions[0]).state), int(CVersionCheck::State::Sound));
    }

    void versionWithoutManifestIsNotCheckable() {
        WriteTestFile(m_card + QStringLiteral("/CarDB/Old/V1.0/data.EN"), "EN");
        WriteTestFile(m_card + QStringLiteral("/CarDB/Old/V1.0/a.bin"), "old");
        // A folder without a marker is what a cut-short copy left, not an installed version.
        WriteTestFile(m_card + QStringLiteral("/CarDB/Old/V1.1/a.bin"), "half");
        const QList<CCardVersion> versions = CardVersions(m_card);
        QCOMPARE(versions.size(), 1);
        QCOMPARE(versions[0].brandPath, QStringLiteral("Old"));
        QCOMPARE(versions[0].version, QStringLiteral("V1.0"));
        const CVersionCheck check = CheckCardVersion(m_card, versions[0]);
        QCOMPARE(int(check.state), int(CVersionCheck::State::NotCheckable));
        QVERIFY(!check.Damaged());
    }

    void unreadableManifestCountsAsDamage_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("{\"format\": ");
        QTest::newRow("later format") << QByteArray("{\"format\":\"zelka-update-manifest\",\"formatVersion\":"
                                                    "2,\"brandPath\":\"Benz/EU\",\"version\":\"V2.0\","
                                                    "\"files\":[]}");
        QTest::newRow("path outside the version")
            << QByteArray("{\"format\":\"zelka-update-manifest\",\"formatVersion\":1,\"brandPath\":\"Benz/"
                          "EU\",\"version\":\"V2.0\","
                          "\"files\":[{\"path\":\"../x\",\"size\":1,\"xxh3\":\"00\"}]}");
    }

    void unreadableManifestCountsAsDamage() {
        QFETCH(QByteArray, bytes);
        QVERIFY(Install());
        WriteTestFile(ManifestFile(), bytes);
        const QList<CCardVersion> versions = CardVersions(m_card);
        QCOMPARE(versions.size(), 1);
        const CVersionCheck check = CheckCardVersion(m_card, versions[0]);
        QCOMPARE(int(check.state), int(CVersionCheck::State::ManifestUnreadable));
        QVERIFY(check.Damaged());
    }

    // The manifest is part of the version's copy: a copy that fails puts neither the version nor its
    // manifest on the card.
    void failedCopyLeavesNoManifest() {
        // A folder where the copy's file has to go stands in the way.
        QVERIFY(QDir().mkpath(VersionFolder() + QStringLiteral("/sub/b.bin")));
        QVERIFY(!Install());
        QVERIFY(!QFileInfo::exists(ManifestFile()));
        QVERIFY(!QFileInfo::exists(VersionFolder() + QStringLiteral("/data.EN")));
        QVERIFY(CardVersions(m_card).isEmpty());
    }

    // Installing the version again for another language brings that language's marker only: the marker of
    // the first stays on the card, and so it stays in the manifest.
    void secondLanguageKeepsTheFirst() {
        QVERIFY(Install());
        QVERIFY(Install(QStringLiteral("data.FR")));
        QCOMPARE(int(CheckCardVersion(m_card, Version()).state), int(CVersionCheck::State::Sound));
        QFile::remove(VersionFolder() + QStringLiteral("/data.EN"));
        QCOMPARE(CheckCardVersion(m_card, Version()).missing, QStringList{"data.EN"});
    }

    void deletingTheVersionRemovesItsManifest() {
        QVERIFY(Install());
        QVERIFY(DeleteVersionFolder(m_card, Brand(QStringLiteral("Benz"), QStringLiteral("Benz/EU")),
                                    QStringLiteral("v2.0")));
        QVERIFY(!QFileInfo::exists(ManifestFile()));
        QVERIFY(CardVersions(m_card).isEmpty());
    }

    // A repair's preparation leaves a version that no update in its language takes for installed, without
    // what the manifest does not list.
    void repairPreparationTakesMarkerAndStrangers() {
        QVERIFY(Install());
        QVERIFY(Install(QStringLiteral("data.FR")));
        WriteTestFile(VersionFolder() + QStringLiteral("/sub/extra.txt"), "left by someone");
        const CVersionCheck check = CheckCardVersion(m_card, Version());
        QCOMPARE(check.unexpected, QStringList{"sub/extra.txt"});
        QVERIFY(PrepareVersionRepair(m_card, Version(), check, QStringLiteral("en")));
        QVERIFY(!QFileInfo::exists(VersionFolder() + QStringLiteral("/data.EN")));
        QVERIFY(!QFileInfo::exists(VersionFolder() + QStringLiteral("/sub/extra.txt")));
        QVERIFY(QFileInfo::exists(VersionFolder() + QStringLiteral("/data.FR")));
        QVERIFY(QFileInfo::exists(VersionFolder() + QStringLiteral("/a.bin")));
    }
};

ZELKA_TEST_MAIN(TestCardManifest)

#include "test_card_manifest.moc"
