/*
 * Checks, row by row, which relative names may be joined to a base folder and what the joined path
 * looks like. A row pairs a name with its expected path, an empty path meaning refusal, and the
 * same row is put to IsSafeRelativeName and JoinSafely so that the two must agree.
 */
#include "support/test_support.h"

#include "core/safe_path.h"

class TestSafePath : public QObject {
    Q_OBJECT

private slots:
    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("joined"); // empty: refused
        QTest::newRow("plain") << QStringLiteral("a.bin") << QStringLiteral("/base/a.bin");
        QTest::newRow("nested") << QStringLiteral("sys/a.bin") << QStringLiteral("/base/sys/a.bin");
        // Backslashes count as separators and come out as slashes, which is why the backslash
        // forms further down are refused like their slash forms.
        QTest::newRow("backslashes") << QStringLiteral("CarDB\\BENZ\\V1.0")
                                     << QStringLiteral("/base/CarDB/BENZ/V1.0");
        // Dots matter only when they make up a whole part between separators.
        QTest::newRow("dots inside names")
            << QStringLiteral("a..b/..c/x..") << QStringLiteral("/base/a..b/..c/x..");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QString();
        QTest::newRow("absolute backslash") << QStringLiteral("\\x") << QString();
        QTest::newRow("parent") << QStringLiteral("../x") << QString();
        QTest::newRow("parent with backslash") << QStringLiteral("..\\x") << QString();
        QTest::newRow("parent inside") << QStringLiteral("a/../../x") << QString();
        // Refused although it would stay at the base: a parent part is not resolved, it rules the
        // name out.
        QTest::newRow("parent at end") << QStringLiteral("a/..") << QString();
        QTest::newRow("only dot") << QStringLiteral(".") << QString();
        QTest::newRow("only separators") << QStringLiteral("./") << QString();
        // The system sees a path only up to a zero character: these would name the base or its parent.
        QTest::newRow("zero character") << QString(QChar(0)) << QString();
        QTest::newRow("parent before a zero character")
            << QStringLiteral("..") + QChar(0) + QStringLiteral("x/y") << QString();
        QTest::newRow("zero character inside")
            << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QString();
    }
    void names() {
        QFETCH(QString, name);
        QFETCH(QString, joined);
        QCOMPARE(IsSafeRelativeName(name), !joined.isEmpty());
        // The base may end in a slash or not; both give the same path, with no doubled separator.
        QCOMPARE(JoinSafely(QStringLiteral("/base/"), name), joined);
        QCOMPARE(JoinSafely(QStringLiteral("/base"), name), joined);
    }
};

ZELKA_TEST_MAIN(TestSafePath)
#include "test_safe_path.moc"
