#include <QApplication>

#include "gui_test_support.h"
#include "support/disk_service_fixture.h"
#include "support/test_support.h"

#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "platform/card_drive.h"
#include "ui/location_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace {

QString MediaFolder(const QString& name) {
    const QString folder = TestRootFolder() + QStringLiteral("/media/") + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

void ClickItem(QListWidget* list, int row) {
    const QRect place = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
}

} // namespace

class TestLocationDialog : public QObject {
    Q_OBJECT

private:
    QString m_cardRoot;

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        // The test's card: a folder configured as a card root, as a card reader that does not report itself
        // as removable would be.
        m_cardRoot = TestRootFolder() + QStringLiteral("/card");
        QVERIFY(QDir().mkpath(m_cardRoot + QStringLiteral("/CarDB")));
        const QString settings = TestRootFolder() + QStringLiteral("/program/option.ini");
        WriteTestFile(settings, "[CARD]\nextraRoots=" + m_cardRoot.toUtf8() + "\n");
        SetSettingsFilePathForTesting(settings);
        // Without the disk service the dialog would list the removable mounts of this machine.
        WriteTestFile(TestRootFolder() + QStringLiteral("/mountinfo"), QByteArray());
        SetSystemFilesForTesting(TestRootFolder() + QStringLiteral("/mountinfo"),
                                 TestRootFolder() + QStringLiteral("/sys"));
    }

    // The cards found are listed; one click puts a card's root into the box, which OK then takes and
    // remembers as the last card.
    void oneClickPicksACard() {
        const QString stick = MediaFolder(QStringLiteral("STICK"));
        const QString card = MediaFolder(QStringLiteral("SCANNER"));
        QDir().mkpath(card + QStringLiteral("/CarDB"));
        const CDiskServiceFixture service(
            {QJsonObject{{QStringLiteral("mountPoint"), stick},
                         {QStringLiteral("label"), QStringLiteral("STICK")}},
             QJsonObject{{QStringLiteral("mountPoint"), card},
                         {QStringLiteral("label"), QStringLiteral("SCANNER")}}});
        SKIP_WITHOUT(service);
        CCardLocationDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The list fills once the disk service has answered, on a thread of the dialog's own.
        QTRY_COMPARE(dialog.CardList()->count(), 2);
        QVERIFY(dialog.CardList()->item(0)->text().contains(stick));
        QVERIFY(dialog.CardList()->item(1)->text().contains(QStringLiteral("SCANNER")));
        QVERIFY(dialog.CardList()->item(1)->font().bold());
        QVERIFY(!dialog.CardList()->item(0)->font().bold());
        QCOMPARE(dialog.PathEdit()->text(), QString());
        ClickItem(dialog.CardList(), 1);
        QCOMPARE(dialog.PathEdit()->text(), card);
        CMessageBoxAnswerer answerer;
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(answerer.texts, QStringList());
        QCOMPARE(LastCardRoot(), card);
    }

    void oneCardFillsTheBox() {
        const QString card = MediaFolder(QStringLiteral("ONLY"));
        const CDiskServiceFixture service({QJsonObject{{QStringLiteral("mountPoint"), card}}});
        SKIP_WITHOUT(service);
        const CCardLocationDialog dialog;
        QTRY_COMPARE(dialog.PathEdit()->text(), card);
        QCOMPARE(dialog.CardList()->currentRow(), 0);
    }

    void cardNotMountedIsMountedWhenPicked() {
        const QString target = MediaFolder(QStringLiteral("LATER"));
        const CDiskServiceFixture service({QJsonObject{
            {QStringLiteral("mountAt"), target}, {QStringLiteral("device"), QStringLiteral("/dev/sdf1")}}});
        SKIP_WITHOUT(service);
        CCardLocationDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_COMPARE(dialog.CardList()->count(), 1);
        QCOMPARE(dialog.PathEdit()->text(), QString());
        QVERIFY(dialog.CardList()->item(0)->text().contains(QStringLiteral("/dev/sdf1")));
        ClickItem(dialog.CardList(), 0);
        // Mounting waits for the service on the dialog's thread aside: the list waits meanwhile.
        QTRY_COMPARE(dialog.PathEdit()->text(), target);
        QVERIFY(dialog.CardList()->isEnabled());
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol0"), QStringLiteral("Mount")).size(), 1);
        QVERIFY(dialog.CardList()->item(0)->text().contains(target));
    }

    // The dialog's folder browser opens where the listed cards are mounted; on its own (the login and
    // expert pages) it opens at the desktop's media folder, without asking the disk service.
    void browserStartsAtTheMediaFolder() {
        const QString card = MediaFolder(QStringLiteral("BROWSED"));
        const CDiskServiceFixture service({QJsonObject{{QStringLiteral("mountPoint"), card}}});
        SKIP_WITHOUT(service);
        CCardLocationDialog dialog;
        dialog.show();
        QTRY_COMPARE(dialog.CardList()->count(), 1);
        QString started;
        auto answerBrowser = [&started, this] {
            QTimer::singleShot(0, this, [&started] {
                auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(browser);
                started = browser->directory().absolutePath();
                browser->reject();
            });
        };
        answerBrowser();
        const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
        const auto choose = std::find_if(buttons.begin(), buttons.end(), [](const QPushButton* button) {
            return button->text() == LookupText("choose");
        });
        QVERIFY(choose != buttons.end());
        QTest::mouseClick(*choose, Qt::LeftButton);
        QCOMPARE(started, TestRootFolder() + QStringLiteral("/media"));
        QCOMPARE(dialog.PathEdit()->text(), card);

        answerBrowser();
        QCOMPARE(CCardLocationDialog::BrowseForFolder(nullptr), QString());
        QCOMPARE(started, CardMediaFolder({}));
    }

    void okTakesOnlyACardRoot_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("card root") << m_cardRoot << true;
        QTest::newRow("card root with separator") << m_cardRoot + QLatin1Char('/') << true;
        QTest::newRow("folder on the card") << m_cardRoot + QStringLiteral("/CarDB") << false;
        QTest::newRow("fixed disk root") << QStringLiteral("/") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void okTakesOnlyACardRoot() {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        CCardLocationDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose the location of the SD card"));
        CMessageBoxAnswerer answerer;
        QTimer::singleShot(0, &dialog, [&] {
            dialog.PathEdit()->setText(path);
            dialog.accept();
            QTRY_VERIFY(!dialog.CheckingPath());
            if (dialog.isVisible())
                dialog.reject();
        });
        const int result = dialog.exec();
        QCOMPARE(result, int(accepted ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(answerer.texts, accepted ? QStringList()
                                          : QStringList{QStringLiteral(
                                                "No SD card detected, please insert one as download path.")});
        // The caller gets the text exactly as it was typed.
        QCOMPARE(dialog.ResultText(), path);
    }

    void chooseFolderFillsTheBoxAndCancelKeepsIt() {
        CCardLocationDialog dialog;
        dialog.show();
        QStringList titles;
        auto answerBrowser = [&](bool choose) {
            QTimer::singleShot(0, this, [&titles, choose, this] {
                auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(browser);
                titles << browser->windowTitle();
                if (!choose) {
                    browser->reject();
                    return;
                }
                browser->setDirectory(m_cardRoot);
                browser->selectFile(m_cardRoot + QStringLiteral("/CarDB"));
                static_cast<QDialog*>(browser)->accept();
            });
        };
        answerBrowser(true);
        CCardLocationDialog::ChooseFolder(dialog.PathEdit());
        QCOMPARE(dialog.PathEdit()->text(), m_cardRoot + QStringLiteral("/CarDB"));

        answerBrowser(false);
        CCardLocationDialog::ChooseFolder(dialog.PathEdit());
        QCOMPARE(dialog.PathEdit()->text(), m_cardRoot + QStringLiteral("/CarDB"));
        QCOMPARE(titles, QStringList(2, QStringLiteral("Choose path:")));
    }
};

ZELKA_GUI_TEST_MAIN(TestLocationDialog)
#include "test_location_dialog.moc"
