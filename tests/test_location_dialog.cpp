/*
 * Runs the SD card location dialog against a folder configured as a card root in a test settings
 * file. One test types a path, presses OK through a timer and compares the dialog's result, the
 * message shown and the returned text. The other opens the folder browser from the dialog's path
 * box and answers it once with a choice and once with a cancel. Both dialogs block in their own
 * event loop, so each answer has to be queued before the call that opens the dialog.
 */
#include <QApplication>

#include "gui_test_support.h"
#include "support/test_support.h"

#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "ui/location_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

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
        // Has to run before a dialog is made, so that the check on OK reads extraRoots from this
        // file.
        SetSettingsFilePathForTesting(settings);
    }

    void okTakesOnlyACardRoot_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("card root") << m_cardRoot << true;
        QTest::newRow("card root with separator") << m_cardRoot + QLatin1Char('/') << true;
        QTest::newRow("folder on the card") << m_cardRoot + QStringLiteral("/CarDB") << false;
        // A root alone is not enough: "/" is refused because it is neither removable nor listed in
        // extraRoots.
        QTest::newRow("fixed disk root") << QStringLiteral("/") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void okTakesOnlyACardRoot() {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        CBremSelect dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose the location of the SD card"));
        CMessageBoxAnswerer answerer;
        // Runs once exec() is spinning its event loop. A refused path leaves the dialog open, so
        // reject() has to end exec() or the test would hang. After an accepted path the dialog is
        // already hidden, and the Accepted result must not be overwritten.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.PathEdit()->setText(path);
            dialog.accept();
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
        CBremSelect dialog;
        dialog.show();
        QStringList titles;
        auto answerBrowser = [&](bool choose) {
            // The flag is captured by value because the timer fires after answerBrowser has
            // returned, while titles outlives both browser runs.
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
                // accept() is protected in QFileDialog but public in QDialog, so the call goes
                // through the base class and still reaches the override.
                static_cast<QDialog*>(browser)->accept();
            });
        };
        answerBrowser(true);
        CBremSelect::ChooseFolder(dialog.PathEdit());
        QCOMPARE(dialog.PathEdit()->text(), m_cardRoot + QStringLiteral("/CarDB"));

        answerBrowser(false);
        CBremSelect::ChooseFolder(dialog.PathEdit());
        QCOMPARE(dialog.PathEdit()->text(), m_cardRoot + QStringLiteral("/CarDB"));
        // Two equal titles prove that the browser really opened both times, so the unchanged text
        // comes from the cancel.
        QCOMPARE(titles, QStringList(2, QStringLiteral("Choose path:")));
    }
};

ZELKA_GUI_TEST_MAIN(TestLocationDialog)
#include "test_location_dialog.moc"
