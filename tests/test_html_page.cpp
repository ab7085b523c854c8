#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "server/html_page.h"
#include "server/page_text.h"
#include "server/web_session.h"

namespace {

// A page text whose 1020th byte is the first byte of a three-byte character, followed by a run of such
// characters long enough to cross the next chunk boundaries as well.
QString PageWithCharacterOnChunkBoundary() {
    // 中 is E4 B8 AD in UTF-8, so with one byte less than a chunk before it, its lead byte is the
    // chunk's last. The run that follows adds 2100 bytes, and the tail brings a two-byte and a
    // four-byte character.
    return QString(CPageTextAssembler::kChunkBytes - 1, QLatin1Char('a')) + QStringLiteral("中x") +
           QString(700, QChar(0x4E2D)) + QStringLiteral("é") + QString::fromUtf8("\xF0\x9F\x94\xA7") +
           QStringLiteral("end");
}

QString Assembled(const QByteArray& bytes, qsizetype pieceBytes) {
    // Feeds the bytes in pieces, as a transfer would deliver them. The last piece may be shorter,
    // since mid() stops at the end, and Finish hands over the text. pieceBytes must be above zero
    // or the loop never ends; empty input goes straight to Finish.
    CPageTextAssembler assembler;
    for (qsizetype at = 0; at < bytes.size(); at += pieceBytes)
        assembler.Append(bytes.mid(at, pieceBytes));
    return assembler.Finish();
}

// The irregularities are what the reader cases look for: an id used twice, a named and a numeric
// entity, an input without a value, upper-case attribute names and an unclosed br. A further input
// here changes the count of 4 and the index past the end in readerLooksUpByIdAndTag.
const char kAccountPage[] = R"(<!DOCTYPE html><html><head><title>User</title></head><body><form>
<input id="id_contact" value="Ann &amp; M&#252;ller"><input id="id_contact" value="second">
<input id="id_email"><p><input ID="id_tel" VALUE="555"></p><br></form></body></html>)";

} // namespace

class TestHtmlPage : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<CWebSession> m_web;

private slots:
    void initTestCase() {
        m_web = MakeWebSession();
        SetPageRetryPauseForTesting(1);
    }
    void cleanupTestCase() { m_web.reset(); }

    void assemblerNeverSplitsACharacter_data() {
        QTest::addColumn<qsizetype>("pieceBytes");
        // The page is 3132 bytes long, so this row passes it in one piece.
        QTest::newRow("whole page at once") << qsizetype(1 << 20);
        QTest::newRow("byte by byte") << qsizetype(1);
        // The first piece ends after E4, the first byte of 中; in the next row it ends after E4 B8.
        // Pieces of 7 bytes are no multiple of three, so their ends fall at changing places within
        // the long run.
        QTest::newRow("pieces of 1020 bytes") << qsizetype(1020);
        QTest::newRow("pieces of 1021 bytes") << qsizetype(1021);
        QTest::newRow("pieces of 7 bytes") << qsizetype(7);
    }
    void assemblerNeverSplitsACharacter() {
        QFETCH(qsizetype, pieceBytes);
        const QString page = PageWithCharacterOnChunkBoundary();
        // Proves that the page really puts a lead byte at the end of the first chunk. Without this
        // check a changed page or chunk size could let the case pass with no character on the
        // boundary.
        QCOMPARE(page.toUtf8().at(CPageTextAssembler::kChunkBytes - 1), '\xE4');
        QCOMPARE(Assembled(page.toUtf8(), pieceBytes), page);
    }

    void assemblerStopsAtTheEndOfData() {
        // The data ends two bytes into a three-byte character: the text ends there with replacement
        // characters for the cut one, and nothing is read beyond the data.
        const QByteArray cut =
            QString(CPageTextAssembler::kChunkBytes - 1, QLatin1Char('a')).toUtf8() + "\xE4\xB8";
        // Each of the two leftover bytes E4 and B8 becomes one U+FFFD, so the text is two
        // characters longer than the run of letters.
        QCOMPARE(Assembled(cut, 1),
                 QString(CPageTextAssembler::kChunkBytes - 1, QLatin1Char('a')) + QString(2, QChar(0xFFFD)));
        // A run of stray continuation bytes cannot hold a chunk back for ever.
        const QByteArray stray = QByteArray(1500, 'a') + QByteArray(3000, '\x80') + "z";
        const QString text = Assembled(stray, 100);
        // Just the two ends are checked; how many replacement characters the 3000 stray bytes give
        // is left open. The final z shows that the assembler got past them.
        QVERIFY(text.startsWith(QString(1500, QLatin1Char('a'))));
        QVERIFY(text.endsWith(QLatin1Char('z')));
    }

    void pageCompleteness_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("completeness");
        // Text that parses as XML is Xml whatever its root element is, and the XHTML row shows
        // that no XML declaration is needed.
        QTest::newRow("XML document") << QStringLiteral("<?xml version=\"1.0\"?><user><a id=\"x\"/></user>")
                                      << int(PageCompleteness::Xml);
        QTest::newRow("XHTML page") << QStringLiteral("<html><body><p>ok</p></body></html>")
                                    << int(PageCompleteness::Xml);
        // The unclosed p and br and the bare ampersand each break XML, but the text still counts
        // as a whole HTML page. Even plain words do; of these rows just the empty text is
        // Incomplete, which is what makes FetchPageText read again below.
        QTest::newRow("HTML with unclosed elements")
            << QStringLiteral("<html><body><p>one<br><p>two & three") << int(PageCompleteness::Html);
        QTest::newRow("plain text") << QStringLiteral("just words") << int(PageCompleteness::Html);
        QTest::newRow("empty") << QString() << int(PageCompleteness::Incomplete);
    }
    void pageCompleteness() {
        QFETCH(QString, text);
        QTEST(int(TestPageComplete(text)), "completeness");
    }

    void readerLooksUpByIdAndTag() {
        CHtmlReader reader;
        QVERIFY(reader.Load(QString::fromUtf8(kAccountPage)));
        // The first element of an id wins; entities are decoded; attribute names match in any case.
        QCOMPARE(reader.GetElementById(QStringLiteral("id_contact"))->GetAttribute(QStringLiteral("value")),
                 QStringLiteral("Ann & Müller"));
        QCOMPARE(reader.GetElementById(QStringLiteral("id_tel"))->GetAttribute(QStringLiteral("value")),
                 QStringLiteral("555"));
        const auto noValue = reader.GetElementById(QStringLiteral("id_email"));
        QVERIFY(!noValue->IsEmpty());
        QCOMPARE(noValue->GetAttribute(QStringLiteral("value")), QString());
        const auto missing = reader.GetElementById(QStringLiteral("id_address"));
        QVERIFY(missing->IsEmpty());
        QCOMPARE(missing->GetAttribute(QStringLiteral("value")), QString());

        const auto inputs = reader.GetElementsByTagName(QStringLiteral("INPUT"));
        QCOMPARE(inputs->Count(), 4);
        QCOMPARE(inputs->Item(1)->GetAttribute(QStringLiteral("value")), QStringLiteral("second"));
        QVERIFY(inputs->Item(4)->IsEmpty());
        QCOMPARE(reader.GetElementsByTagName(QStringLiteral("table"))->Count(), 0);
    }

    void nodesOutliveTheirReader() {
        std::unique_ptr<CHtmlElement> node;
        std::unique_ptr<CHtmlElements> nodes;
        {
            CHtmlReader reader;
            QVERIFY(reader.Load(QString::fromUtf8(kAccountPage)));
            node = reader.GetElementById(QStringLiteral("id_tel"));
            nodes = reader.GetElementsByTagName(QStringLiteral("input"));
            QVERIFY(reader.Load(QStringLiteral("<p id=\"other\">")));
            QVERIFY(reader.GetElementById(QStringLiteral("id_tel"))->IsEmpty());
        }
        QCOMPARE(node->GetAttribute(QStringLiteral("value")), QStringLiteral("555"));
        QCOMPARE(nodes->Item(0)->GetAttribute(QStringLiteral("id")), QStringLiteral("id_contact"));
    }

    void failedLoadFindsNothing() {
        CHtmlReader reader;
        QVERIFY(!reader.Load(QString()));
        QVERIFY(reader.GetElementById(QStringLiteral("id_tel"))->IsEmpty());
        QCOMPARE(reader.GetElementsByTagName(QStringLiteral("input"))->Count(), 0);
    }

    void fetchesThePageText() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        const QString page = PageWithCharacterOnChunkBoundary();
        fixture.Server().InjectFault("/en/user", StandInFault::Raw(200, page.toStdString()));
        QString text = QStringLiteral("old");
        QString error = QStringLiteral("old");
        QVERIFY(
            FetchPageText(m_web.get(), fixture.BaseUrl() + QStringLiteral("/en/user?id=2"), text, &error));
        QCOMPARE(text, page);
        QCOMPARE(error, QString());
        QCOMPARE(fixture.Queries("/en/user").size(), 1);
    }

    void readsAnIncompletePageAgain() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        StandInFault empty = StandInFault::Raw(200, std::string());
        empty.times = 2;
        fixture.Server().InjectFault("/en/user", empty);
        QString text;
        QVERIFY(FetchPageText(m_web.get(), fixture.BaseUrl() + QStringLiteral("/en/user?id=2"), text));
        QVERIFY(text.contains(QLatin1String("id_contact")));
        QCOMPARE(fixture.Queries("/en/user").size(), 3);

        // One read and five more, then the page is given up as it is.
        fixture.Server().ClearRequestLog();
        fixture.Server().InjectFault("/en/user", StandInFault::Raw(200, std::string()));
        QVERIFY(FetchPageText(m_web.get(), fixture.BaseUrl() + QStringLiteral("/en/user?id=2"), text));
        QCOMPARE(text, QString());
        QCOMPARE(fixture.Queries("/en/user").size(), 6);
    }

    void transferFailureKeepsWhatArrived() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        fixture.Server().InjectFault("/en/user", StandInFault::CutShort(40));
        const QString address = fixture.BaseUrl() + QStringLiteral("/en/user?id=2");
        QString text;
        QString error;
        QVERIFY(!FetchPageText(m_web.get(), address, text, &error));
        QCOMPARE(text, QStringLiteral("<!DOCTYPE html>\n<html><head><meta charse"));
        QVERIFY(!error.isEmpty() && error.size() <= 255);

        fixture.Stop();
        QVERIFY(!FetchPageText(m_web.get(), address, text, &error));
        QCOMPARE(text, QString());
        QVERIFY(!error.isEmpty());
    }

    void noSessionReadsNothing() {
        CServerFixture fixture;
        QVERIFY(fixture.Started());
        QString text = QStringLiteral("old");
        const bool read = FetchPageText(nullptr, fixture.BaseUrl() + QStringLiteral("/en/user?id=2"), text);
        QVERIFY(!read);
        QCOMPARE(text, QString());
        QCOMPARE(fixture.Queries("/en/user").size(), 0);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included here, after the class.
ZELKA_TEST_MAIN(TestHtmlPage)
#include "test_html_page.moc"
