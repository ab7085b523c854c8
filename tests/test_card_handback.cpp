#include <QApplication>

#include "gui_test_support.h"
#include "support/disk_service_fixture.h"
#include "support/server_fixture.h"
#include "support/system_tree.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "ui/desktop_notice.h"
#include "ui/expert_page.h"
#include "ui/item_grid.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/status_line.h"
#include "ui/version_manage_page.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

QAbstractButton* EjectButton(QMessageBox* box) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == LookupText("ejectcard"))
            return button;
    }
    return nullptr;
}

// Answers the final message as a user would: keeps its text and whether it offered to eject the card; when
// asked to, presses Eject once, keeps the text the box shows once the card has been dealt with, then OK.
class CFinalMessageAnswerer : public QObject {
public:
    explicit CFinalMessageAnswerer(bool eject) : m_eject(eject) {
        connect(&m_timer, &QTimer::timeout, this, &CFinalMessageAnswerer::Look);
        m_timer.start(10);
    }

    QStringList texts;    // the text each box came up with
    bool offered = false; // a box offered to eject the card
    QString ejectResult;  // what the box said after Eject had been pressed
    bool waitedWithButtonsOff = false;

private:
    void Look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box != m_box) {
            m_box = box;
            m_pressed = false;
            texts << box->text();
        }
        QAbstractButton* eject = EjectButton(box);
        offered = offered || eject;
        if (eject && m_eject && !m_pressed) {
            m_pressed = true;
            eject->click();
            // While the card is handed back, neither button answers.
            waitedWithButtonsOff = !eject->isEnabled() && !box->button(QMessageBox::Ok)->isEnabled();
            return;
        }
        if (m_pressed) {
            if (!box->button(QMessageBox::Ok)->isEnabled())
                return;
            ejectResult = box->text();
        }
        box->button(QMessageBox::Ok)->click();
    }

    bool m_eject;
    QPointer<QMessageBox> m_box;
    bool m_pressed = false;
    QTimer m_timer;
};

} // namespace

class TestCardHandback : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    CMainWindow* m_window = nullptr;
    QString m_card;
    std::unique_ptr<CSystemTree> m_system;

    // The card as the kernel shows it: mounted from a partition of a removable disk, or not at all (then it
    // is a plain folder, which no one offers to eject).
    void MountTheCard(bool removable) {
        m_system = std::make_unique<CSystemTree>();
        if (removable) {
            m_system->AddPartition(QStringLiteral("8:17"), QStringLiteral("pci0/usb1/block/sdb/sdb1"), true);
            m_system->AddMount(QStringLiteral("8:17"), m_card, QStringLiteral("vfat"),
                               QStringLiteral("/dev/sdb1"));
        }
        m_system->Apply();
    }
    // The disk service knows the card's volume (vol0 on drive0), which refuses to unmount when busy.
    QJsonArray CardVolume(bool busy = false) const {
        return {QJsonObject{{QStringLiteral("mountPoint"), m_card},
                            {QStringLiteral("label"), QStringLiteral("SCANNER")},
                            {QStringLiteral("busy"), busy}}};
    }

    CExpertPage* ExpertPage() const {
        return qobject_cast<CExpertPage*>(m_window->Page(CMainWindow::kExpertPage));
    }
    CVersionPage* VersionPage() const {
        return qobject_cast<CVersionPage*>(m_window->Page(CMainWindow::kVersionsPage));
    }

    // Loads the expert page and runs an update of nothing ticked to its end.
    void RunAnUpdate() {
        CExpertPage* page = ExpertPage();
        QTest::mouseClick(m_window->NavigationButton(CMainWindow::kExpertButton), Qt::LeftButton);
        QTRY_VERIFY(page->State() == CExpertPage::Idle && !page->IsWorkerRunning() &&
                    page->RefreshButton()->isEnabled());
        page->Grid()->SetAllTicked(false);
        QTest::mouseClick(page->ActionButton(), Qt::LeftButton);
        QCOMPARE(page->State(), int(CExpertPage::Updating));
        QTRY_VERIFY(page->State() == CExpertPage::Idle && !page->IsWorkerRunning());
    }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        g_uiLang = QStringLiteral("en");
    }

    void init() {
        m_session = SessionWithEmptyCard();
        m_card = m_session.cardRoot;
        QVERIFY(!m_card.isEmpty());
        m_session.languages = {{QStringLiteral("1033"), QStringLiteral("EN"), QStringLiteral("English")}};
        m_window = new CMainWindow(m_session);
        m_window->show();
        m_window->OnLoggedIn(QStringLiteral("mechanic"));
    }

    void cleanup() {
        delete m_window;
        m_window = nullptr;
        m_system.reset();
        SetNoticeThresholdForTesting(std::nullopt);
    }

    // The update's final message offers to eject a card on a removable drive. Handed back, the card is gone
    // for the page: nothing starts until another card is chosen. A busy card says why and stays the card.
    void updateEndOffersToEjectTheCard_data() {
        QTest::addColumn<bool>("removable");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("resultKey");
        QTest::newRow("handed back") << true << false << QStringLiteral("card_ejected");
        QTest::newRow("busy") << true << true << QStringLiteral("card_busy");
        QTest::newRow("not a removable drive") << false << false << QString();
    }
    void updateEndOffersToEjectTheCard() {
        QFETCH(bool, removable);
        QFETCH(bool, busy);
        QFETCH(QString, resultKey);
        CServerFixture server;
        QVERIFY(server.Started());
        MountTheCard(removable);
        const CDiskServiceFixture service(CardVolume(busy));
        SKIP_WITHOUT(service);
        CFinalMessageAnswerer answerer(true);
        RunAnUpdate();
        QCOMPARE(answerer.texts, QStringList{LookupText("updatetaskcomplete")});
        QCOMPARE(answerer.offered, removable);
        CExpertPage* page = ExpertPage();
        if (!removable) {
            QVERIFY(service.Calls(QStringLiteral("block_devices/vol0"), QStringLiteral("Unmount")).isEmpty());
            QCOMPARE(m_session.cardRoot, m_card);
            return;
        }
        QVERIFY(answerer.waitedWithButtonsOff);
        QCOMPARE(answerer.ejectResult, LookupText(resultKey.toUtf8().constData()).arg(m_card));
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol0"), QStringLiteral("Unmount")).size(), 1);
        QCOMPARE(service.Calls(QStringLiteral("drives/drive0"), QStringLiteral("PowerOff")).size(),
                 busy ? 0 : 1);
        if (busy) {
            QCOMPARE(m_session.cardRoot, m_card);
            QCOMPARE(page->CardRootEdit()->text(), m_card);
            QVERIFY(page->ActionButton()->isEnabled());
            QVERIFY(page->RefreshButton()->isEnabled());
            return;
        }
        // Its folder is still there, as a mount point left behind would be; the page takes it no longer.
        QVERIFY(QDir(m_card).exists());
        QCOMPARE(m_session.cardRoot, QString());
        QCOMPARE(page->CardRootEdit()->text(), QString());
        QVERIFY2(page->StatusLineText().endsWith(LookupText("cardhandedback").arg(m_card)),
                 qPrintable(page->StatusLineText()));
        QVERIFY(!page->ActionButton()->isEnabled());
        QVERIFY(!page->RefreshButton()->isEnabled());
        QVERIFY(page->BrowseButton()->isEnabled());
        QVERIFY(m_window->IsNavigationAllowed());
    }

    // A deletion's end on a removable card offers the same; the card handed back is not scanned again, and
    // the refresh asks for another.
    void deletionEndOffersToEjectTheCard() {
        for (const char* version : {"V1", "V2"})
            WriteTestFile(m_card + QStringLiteral("/CarDB/ALPHA/%1/data.EN").arg(QLatin1String(version)),
                          "m");
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.brands = {{"Alpha", "ALPHA", {{"V9.0", "2024-01-01", "package", {}}}, ""}};
        CServerFixture server(catalogue);
        QVERIFY(server.Started());
        MountTheCard(true);
        const CDiskServiceFixture service(CardVolume());
        SKIP_WITHOUT(service);
        CVersionPage* page = VersionPage();
        m_window->ShowPage(CMainWindow::kVersionsPage);
        QTRY_VERIFY(!page->HasRunningTask() && page->RefreshButton()->isEnabled() &&
                    page->Grid()->rowCount() == 1);

        CFinalMessageAnswerer answerer(true);
        QTest::mouseClick(page->ActionButton(), Qt::LeftButton);
        QTRY_VERIFY(!page->HasRunningTask() && !answerer.ejectResult.isEmpty());
        QCOMPARE(answerer.texts, QStringList{LookupText("deletionended")});
        QCOMPARE(answerer.ejectResult, LookupText("card_ejected").arg(m_card));
        QVERIFY(!QFileInfo::exists(m_card + QStringLiteral("/CarDB/ALPHA/V1")));
        QCOMPARE(service.Calls(QStringLiteral("block_devices/vol0"), QStringLiteral("Unmount")).size(), 1);
        QCOMPARE(service.Calls(QStringLiteral("drives/drive0"), QStringLiteral("PowerOff")).size(), 1);
        QCOMPARE(server.Queries("/autodown/listinfo").size(), 1);
        QCOMPARE(m_session.cardRoot, QString());
        QCOMPARE(page->StatusLine()->Message(), LookupText("cardhandedback").arg(m_card));
        QCOMPARE(page->Grid()->rowCount(), 0);
        QVERIFY(!page->ActionButton()->isEnabled());
        QVERIFY(page->RefreshButton()->isEnabled());
        QVERIFY(m_window->IsNavigationAllowed());
    }

    // A long update that ends while the window is not the active one is told to the desktop; a short one, or
    // one the user watches, is not.
    void longUpdateEndIsToldToTheDesktop_data() {
        QTest::addColumn<bool>("longUpdate");
        QTest::addColumn<bool>("windowActive");
        QTest::newRow("long, window not active") << true << false;
        QTest::newRow("long, window active") << true << true;
        QTest::newRow("short, window not active") << false << false;
    }
    void longUpdateEndIsToldToTheDesktop() {
        QFETCH(bool, longUpdate);
        QFETCH(bool, windowActive);
        CServerFixture server;
        QVERIFY(server.Started());
        MountTheCard(false);
        const CNotificationServiceFixture notifications;
        SKIP_WITHOUT(notifications);
        // Every update of a test is short: a threshold of nothing makes it long.
        if (longUpdate)
            SetNoticeThresholdForTesting(-1);
        QWidget elsewhere;
        elsewhere.show();
        QWidget* active = windowActive ? static_cast<QWidget*>(m_window) : &elsewhere;
        active->activateWindow();
        QTRY_VERIFY(active->isActiveWindow());

        CMessageBoxAnswerer answerer;
        RunAnUpdate();
        QCOMPARE(answerer.texts, QStringList{LookupText("updatetaskcomplete")});
        if (longUpdate && !windowActive) {
            QTRY_COMPARE(notifications.Notifications().size(), 1);
            const QVariantList notice = notifications.Notifications().first();
            QCOMPARE(notice.value(0).toString(), QStringLiteral("Zelka Update Utility"));
            QCOMPARE(notice.value(3).toString(), LookupText("noticeupdatedone"));
            QCOMPARE(notice.value(4).toString(), LookupText("updatetaskcomplete"));
            return;
        }
        // A notice of the page's would have been sent before its final message came up: one sent after the
        // update is the only one the service hears.
        SendDesktopNotice(this, QStringLiteral("marker"), QString());
        QTRY_COMPARE(notifications.Notifications().size(), 1);
        QCOMPARE(notifications.Notifications().first().value(3).toString(), QStringLiteral("marker"));
    }
};

ZELKA_GUI_TEST_MAIN(TestCardHandback)
#include "test_card_handback.moc"
