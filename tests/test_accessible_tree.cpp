#include <QApplication>

#include "gui_test_support.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "install/folder_operations.h"
#include "ui/account_page.h"
#include "ui/combo_completion.h"
#include "ui/expert_page.h"
#include "ui/item_grid.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/user_info_page.h"
#include "ui/user_login.h"
#include "ui/version_manage_page.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <memory>
#include <optional>

// What a screen reader finds in the window, read through the same accessible interfaces its bridge reads.

namespace {

QString RoleName(QAccessible::Role role) {
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// Roles of objects a user acts on: each must tell what it is for.
bool IsInteractive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ColumnHeader:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::PageTab:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

bool EndsWithPunctuation(const QString& name) {
    static const QRegularExpression closing(QStringLiteral("[\\s.:;,\\x{2026}\\x{3001}\\x{3002}\\x{ff0c}"
                                                           "\\x{ff0e}\\x{ff1a}\\x{ff1b}]$"));
    return closing.match(name).hasMatch();
}

// The role a control of this program must have, where the widget tells it.
std::optional<QAccessible::Role> RoleOfWidget(const QObject* object) {
    if (qobject_cast<const CMainWindow*>(object))
        return QAccessible::Window;
    if (qobject_cast<const CItemGridHeader*>(object))
        return QAccessible::CheckBox;
    if (qobject_cast<const CItemGrid*>(object))
        return QAccessible::Table;
    if (qobject_cast<const QComboBox*>(object))
        return QAccessible::ComboBox;
    if (qobject_cast<const QLineEdit*>(object))
        return QAccessible::EditableText;
    if (qobject_cast<const QCheckBox*>(object))
        return QAccessible::CheckBox;
    if (qobject_cast<const QAbstractButton*>(object))
        return QAccessible::PushButton;
    return std::nullopt;
}

// The role of an object without a widget of its own: the grid's cells (tick boxes in column 0) and its
// column headers.
std::optional<QAccessible::Role> RoleOfPart(QAccessibleInterface* part, QAccessibleInterface* parent) {
    if (!parent || parent->role() != QAccessible::Table)
        return std::nullopt;
    if (QAccessibleTableCellInterface* cell = part->tableCellInterface())
        return cell->columnIndex() == 0 ? QAccessible::CheckBox : QAccessible::Cell;
    return QAccessible::ColumnHeader;
}

QString Describe(QAccessibleInterface* object) {
    QString where = object->object() ? QString::fromLatin1(object->object()->metaObject()->className())
                                     : QStringLiteral("part");
    if (QAccessibleTableCellInterface* cell = object->tableCellInterface())
        where += QStringLiteral(" %1,%2").arg(cell->rowIndex()).arg(cell->columnIndex());
    return where +
           QStringLiteral(" \"%1\" (%2)").arg(object->text(QAccessible::Name), RoleName(object->role()));
}

// Walks what is on display below object, as a screen reader's review does, and tells what it would read
// wrongly: an interactive object without a name or with a closing punctuation mark in it, a role that is
// not the control's, a child that names another parent.
void Walk(QAccessibleInterface* object, QAccessibleInterface* parent, QStringList& problems, int depth = 0) {
    if (!object || !object->isValid() || object->state().invisible || depth > 20)
        return;
    const QString where = Describe(object);
    const std::optional<QAccessible::Role> expected =
        object->object() ? RoleOfWidget(object->object()) : RoleOfPart(object, parent);
    if (expected && object->role() != *expected)
        problems << where + QStringLiteral(": should be ") + RoleName(*expected);
    if (IsInteractive(object->role())) {
        const QString name = object->text(QAccessible::Name);
        if (name.trimmed().isEmpty())
            problems << where + QStringLiteral(": no name");
        else if (EndsWithPunctuation(name))
            problems << where + QStringLiteral(": punctuation closes the name");
    }
    if (parent && QAccessible::uniqueId(object->parent()) != QAccessible::uniqueId(parent))
        problems << where + QStringLiteral(": names another parent");
    for (int i = 0; i < object->childCount(); ++i)
        Walk(object->child(i), object, problems, depth + 1);
}

QStringList ProblemsOnDisplay(QWidget* window) {
    QStringList problems;
    Walk(QAccessible::queryAccessibleInterface(window), nullptr, problems);
    return problems;
}

// What a screen reader announces as the focus: the focused widget's interface, down to the part of it
// that has the focus (a grid's current cell).
QAccessibleInterface* FocusedObject() {
    QWidget* focus = QApplication::focusWidget();
    QAccessibleInterface* object = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
    while (object) {
        QAccessibleInterface* inner = object->focusChild();
        if (!inner || inner == object)
            break;
        object = inner;
    }
    return object;
}

} // namespace

class TestAccessibleTree : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    CMainWindow* m_window = nullptr;
    std::unique_ptr<CServerFixture> m_server;
    QString m_card;

    CLoginPage* LoginPage() const { return m_window->AccountPage()->GetLoginPage(); }
    CExpertPage* ExpertPage() const {
        return qobject_cast<CExpertPage*>(m_window->Page(CMainWindow::kExpertPage));
    }
    CVersionPage* VersionsPage() const {
        return qobject_cast<CVersionPage*>(m_window->Page(CMainWindow::kVersionsPage));
    }

    void LogIn() {
        LoginPage()->NameEdit()->setText(QStringLiteral("mechanic"));
        LoginPage()->PasswordEdit()->setText(QStringLiteral("wrench-1"));
        LoginPage()->LoginButton()->click();
        QTRY_VERIFY(m_window->IsLoggedIn());
        QTRY_VERIFY(!LoginPage()->IsLoginRunning());
    }

    // Shows the page of the navigation button, logged in, with the test's card, and waits until its first
    // task is done.
    void ShowPage(int button) {
        LogIn();
        CLocationAnswerer card(m_card);
        // An empty card has no older versions to list, which the version page says in a message.
        CMessageBoxAnswerer answerer;
        m_window->NavigationButton(button)->click();
        if (button == CMainWindow::kExpertButton) {
            CExpertPage* page = ExpertPage();
            QTRY_VERIFY_WITH_TIMEOUT(page->State() == CExpertPage::Idle && !page->IsWorkerRunning() &&
                                         page->ActionButton()->isEnabled(),
                                     20000);
        } else if (button == CMainWindow::kVersionsButton) {
            QTRY_VERIFY_WITH_TIMEOUT(VersionsPage()->PageState() == CVersionPage::Idle &&
                                         !VersionsPage()->HasRunningTask(),
                                     20000);
        } else if (button == CMainWindow::kHomeButton) {
            // The account page reads the account's data when it shows; its controls wait for the answer.
            QTRY_VERIFY_WITH_TIMEOUT(!m_window->AccountPage()->UserInfoPage()->IsWaiting(), 20000);
        }
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        Locate7Zip();
        g_uiLang = QStringLiteral("en");
        m_card = TestRootFolder() + QStringLiteral("/card");
        SetFreeSpaceQueryForTesting([](const QString&) { return uint64_t(1) << 40; });
        m_server = std::make_unique<CServerFixture>();
        QVERIFY(m_server->Started());
        UseServerAndCard(m_server->BaseUrl(), m_card);
    }

    void cleanupTestCase() {
        SetFreeSpaceQueryForTesting(nullptr);
        m_server.reset();
    }

    void init() {
        m_session = CSession();
        QDir(m_card).removeRecursively();
        QVERIFY(QDir().mkpath(m_card));
        m_window = new CMainWindow(m_session);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    void cleanup() {
        delete m_window;
        m_window = nullptr;
        g_stopRequested = 0;
    }

    // Read as the program's main window, a frame, by the title it shows, before and after the login.
    void theWindowIsAFrameNamedByItsTitle() {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_window);
        QCOMPARE(RoleName(window->role()), RoleName(QAccessible::Window));
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Zelka Update Utility-Not logged in"));
        m_window->OnLoggedIn(QStringLiteral("u1"));
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Zelka Update Utility-u1"));
    }

    void everythingOnDisplayReadsRight_data() {
        QTest::addColumn<int>("button"); // the navigation button that shows the page; 0: the login page
        QTest::newRow("login") << 0;
        QTest::newRow("account") << int(CMainWindow::kHomeButton);
        QTest::newRow("password") << int(CMainWindow::kPasswordButton);
        QTest::newRow("expert") << int(CMainWindow::kExpertButton);
        QTest::newRow("versions") << int(CMainWindow::kVersionsButton);
    }
    // Every control on display has a name without closing punctuation and the role of its kind, and the
    // focus is on a named control the user can act on.
    void everythingOnDisplayReadsRight() {
        QFETCH(int, button);
        if (button != 0)
            ShowPage(button);
        const QStringList problems = ProblemsOnDisplay(m_window);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QAccessibleInterface* focus = FocusedObject();
        QVERIFY(focus);
        QVERIFY2(IsInteractive(focus->role()) && !focus->text(QAccessible::Name).isEmpty(),
                 qPrintable(Describe(focus)));
        QVERIFY2(!EndsWithPunctuation(focus->text(QAccessible::Name)), qPrintable(Describe(focus)));
    }

    void comboBoxesAreNamedByTheirCaptions_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("expert serial number") << int(CMainWindow::kExpertButton) << QStringLiteral("serial")
                                              << QStringLiteral("SN") << QStringLiteral("A1");
        QTest::newRow("expert language") << int(CMainWindow::kExpertButton) << QStringLiteral("language")
                                         << QStringLiteral("Language") << QStringLiteral("English");
        QTest::newRow("versions language") << int(CMainWindow::kVersionsButton) << QStringLiteral("language")
                                           << QStringLiteral("Language") << QStringLiteral("English");
    }
    void comboBoxesAreNamedByTheirCaptions() {
        QFETCH(int, button);
        QFETCH(QString, box);
        QFETCH(QString, name);
        QFETCH(QString, value);
        ShowPage(button);
        QComboBox* combo = button == CMainWindow::kVersionsButton ? VersionsPage()->LanguageBox()
                           : box == QLatin1String("serial")       ? ExpertPage()->SerialNumberBox()
                                                                  : ExpertPage()->LanguageBox();
        QAccessibleInterface* object = QAccessible::queryAccessibleInterface(combo);
        QCOMPARE(RoleName(object->role()), RoleName(QAccessible::ComboBox));
        QCOMPARE(object->text(QAccessible::Name), name);
        QCOMPARE(object->text(QAccessible::Value), value);
        // The list it opens is its child, and its action opens it.
        QCOMPARE(object->child(0)->object(), combo->view());
        object->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(combo->view()->isVisible());
        QVERIFY(object->state().expanded);
        combo->hidePopup();
    }

    // The grid's tick boxes are check boxes named after their rows, and toggle; so is the header's, which
    // ticks every row. After a sort each cell tells its new row.
    void tickCellsAreCheckBoxesNamedAfterTheirRows() {
        ShowPage(CMainWindow::kExpertButton);
        CItemGrid* grid = ExpertPage()->Grid();
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
        QAccessibleTableInterface* cells = table->tableInterface();
        QVERIFY(cells);
        QCOMPARE(cells->rowCount(), 4);
        QCOMPARE(table->childCount(), 5 * 5);
        QStringList tickNames;
        for (int row = 0; row < cells->rowCount(); ++row) {
            QAccessibleInterface* tick = cells->cellAt(row, 0);
            QCOMPARE(RoleName(tick->role()), RoleName(QAccessible::CheckBox));
            QVERIFY(tick->state().checkable);
            QCOMPARE(bool(tick->state().checked), grid->IsTicked(row));
            QCOMPARE(table->indexOfChild(tick), (row + 1) * 5);
            QCOMPARE(tick->parent(), table);
            tickNames << tick->text(QAccessible::Name);
        }
        QCOMPARE(tickNames,
                 (QStringList{QStringLiteral("Launcher, update"), QStringLiteral("ecudata, update"),
                              QStringLiteral("Alpha, update"), QStringLiteral("Beta, update")}));

        QAccessibleInterface* alpha = cells->cellAt(2, 0);
        const bool wasTicked = grid->IsTicked(2);
        alpha->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(grid->IsTicked(2), !wasTicked);
        QCOMPARE(bool(alpha->state().checked), !wasTicked);

        QAccessibleInterface* selectAll = table->child(0);
        QCOMPARE(selectAll->object(), grid->horizontalHeader());
        QCOMPARE(RoleName(selectAll->role()), RoleName(QAccessible::CheckBox));
        QCOMPARE(selectAll->text(QAccessible::Name), QStringLiteral("Select all"));
        for (bool ticked : {true, false}) {
            selectAll->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            QCOMPARE(bool(selectAll->state().checked), ticked);
            for (int row = 0; row < grid->rowCount(); ++row)
                QCOMPARE(grid->IsTicked(row), ticked);
        }

        // Pressing the name column's header sorts by it (the first press sorts descending).
        QAccessibleInterface* nameHeader = table->child(1);
        QCOMPARE(RoleName(nameHeader->role()), RoleName(QAccessible::ColumnHeader));
        QCOMPARE(nameHeader->text(QAccessible::Name), QStringLiteral("Program"));
        nameHeader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(grid->CellText(0, CExpertPage::NameColumn), QStringLiteral("Launcher"));
        QCOMPARE(cells->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("Launcher, update"));
        QCOMPARE(cells->cellAt(3, 0)->text(QAccessible::Name), QStringLiteral("Alpha, update"));
        QCOMPARE(cells->cellAt(3, CExpertPage::NameColumn)->text(QAccessible::Name), QStringLiteral("Alpha"));
        QCOMPARE(table->indexOfChild(cells->cellAt(3, 0)), 4 * 5);
    }
};

ZELKA_GUI_TEST_MAIN(TestAccessibleTree)
#include "test_accessible_tree.moc"
