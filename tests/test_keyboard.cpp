#include <QApplication>
#include <QToolTip>

#include "gui_test_support.h"
#include "support/server_fixture.h"
#include "support/test_support.h"

#include "package_writer.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/ui_strings.h"
#include "install/folder_operations.h"
#include "ui/account_page.h"
#include "ui/alter_passwd_page.h"
#include "ui/expert_page.h"
#include "ui/item_grid.h"
#include "ui/location_dialog.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/user_info_page.h"
#include "ui/user_login.h"
#include "ui/version_manage_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>

#include <memory>

namespace {

const char kLauncherFile[] = "pkg/launcher.bin";
const QByteArray kLauncherBytes(5000, 'l');

QWidget* Focus() {
    return QApplication::focusWidget();
}

// Keys go where a user's keys go: to the widget with the focus.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = Focus();
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}

void Type(const QString& text) {
    QWidget* focus = Focus();
    QVERIFY(focus);
    QTest::keyClicks(focus, text);
}

// Presses Tab until target has the focus; false when a round through the window never reached it.
bool TabTo(const QWidget* target) {
    for (int i = 0; i < 40 && Focus() != target; ++i) {
        QWidget* focus = Focus();
        if (!focus)
            return false;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return Focus() == target;
}

template <class... Controls> QList<QWidget*> Chain(Controls*... controls) {
    return {static_cast<QWidget*>(controls)...};
}

// The widget with the focus after each of count presses of Tab, the first one before them.
QList<QWidget*> TabRound(int count) {
    QList<QWidget*> visited{Focus()};
    for (int i = 0; i < count && Focus(); ++i) {
        QTest::keyClick(Focus(), Qt::Key_Tab);
        visited << Focus();
    }
    return visited;
}

// Makes the window active again after a dialog or a message box has closed: offscreen there is no window
// manager to give it back the keyboard, as a desktop's does.
bool ActivateAgain(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Answers the card location dialog from the keyboard, once per dialog: the path typed into the box that has
// the focus, then Enter.
class CKeyedLocationAnswerer : public QObject {
public:
    explicit CKeyedLocationAnswerer(const QString& path) : m_path(path) {
        connect(&m_timer, &QTimer::timeout, this, &CKeyedLocationAnswerer::Look);
        m_timer.start(10);
    }
    int asked = 0;

private:
    void Look() {
        auto* dialog = qobject_cast<CCardLocationDialog*>(QApplication::activeModalWidget());
        QWidget* focus = Focus();
        if (!dialog || dialog == m_answered || !dialog->isVisible() || !focus || focus->window() != dialog)
            return;
        m_answered = dialog;
        ++asked;
        QTest::keyClicks(focus, m_path);
        QTest::keyClick(focus, Qt::Key_Return);
    }

    QString m_path;
    QPointer<CCardLocationDialog> m_answered;
    QTimer m_timer;
};

// The label a reader takes for an input's caption: the nearest one to its left on its row, else one just
// above it.
QLabel* CaptionOf(const QWidget* input) {
    const QRect field = input->geometry();
    QLabel* caption = nullptr;
    int nearest = field.height() / 2 + 1;
    bool onRow = false;
    for (QLabel* label : input->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        const QRect box = label->geometry();
        const int middle = box.center().y();
        if (middle >= field.top() && middle <= field.bottom() && box.right() <= field.left()) {
            const int distance = field.left() - box.right();
            if (!onRow || distance < nearest) {
                caption = label;
                nearest = distance;
                onRow = true;
            }
        } else if (!onRow && box.bottom() <= field.top() && box.right() > field.left() &&
                   box.left() < field.right() && field.top() - box.bottom() < nearest) {
            caption = label;
            nearest = field.top() - box.bottom();
        }
    }
    return caption;
}

bool EndsWithPunctuation(const QString& name) {
    static const QRegularExpression closing(QStringLiteral("[\\s.:;,\\x{3002}\\x{ff0e}\\x{ff1a}]$"));
    return closing.match(name).hasMatch();
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private:
    CSession m_session;
    CMainWindow* m_window = nullptr;
    QString m_card;

    CLoginPage* LoginPage() const { return m_window->AccountPage()->GetLoginPage(); }
    CExpertPage* ExpertPage() const {
        return qobject_cast<CExpertPage*>(m_window->Page(CMainWindow::kExpertPage));
    }
    CVersionPage* VersionsPage() const {
        return qobject_cast<CVersionPage*>(m_window->Page(CMainWindow::kVersionsPage));
    }
    CNavigationButton* Button(int id) const { return m_window->NavigationButton(id); }

    // The small catalogue with one common package that installs, and no brands.
    static CCatalogueFixture LauncherOnly() {
        CCatalogueFixture catalogue = CCatalogueFixture::Small();
        catalogue.brands.clear();
        catalogue.packages[0].versions[0].bytes =
            MultiFilePackageBytes({{"launcher.bin", kLauncherBytes, {}}}).toStdString();
        catalogue.packages[0].versions[0].path = kLauncherFile;
        return catalogue;
    }

    // Starts the server and points the program at it; the test's card folder counts as a card root.
    std::unique_ptr<CServerFixture> StartServer() {
        auto server = std::make_unique<CServerFixture>(LauncherOnly());
        if (!server->Started())
            return nullptr;
        UseServerAndCard(server->BaseUrl(), m_card);
        return server;
    }

private slots:
    void initTestCase() {
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        Locate7Zip();
        g_uiLang = QStringLiteral("en");
        m_card = TestRootFolder() + QStringLiteral("/card");
        SetFreeSpaceQueryForTesting([](const QString&) { return uint64_t(1) << 40; });
    }

    void cleanupTestCase() { SetFreeSpaceQueryForTesting(nullptr); }

    // Keyboard focus needs the window shown and active.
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

    // From the login to an update and on to the version page, by keys alone.
    void aWholeUpdateByKeys() {
        auto server = StartServer();
        QVERIFY(server);
        CMessageBoxAnswerer answerer;
        CKeyedLocationAnswerer card(m_card);

        // The window opens ready for the account name.
        QCOMPARE(Focus(), LoginPage()->NameEdit());
        Type(QStringLiteral("mechanic"));
        Press(Qt::Key_Tab);
        QCOMPARE(Focus(), LoginPage()->PasswordEdit());
        Type(QStringLiteral("wrench-1"));
        Press(Qt::Key_Return);
        QTRY_VERIFY(m_window->IsLoggedIn());
        QTRY_VERIFY(!LoginPage()->IsLoginRunning());
        // The focus went on to the account page that replaced the login form.
        QVERIFY(m_window->AccountPage()->UserInfoPage()->isAncestorOf(Focus()));

        Press(Qt::Key_3, Qt::AltModifier);
        QTRY_COMPARE(m_window->PageOnDisplay(), CMainWindow::kExpertPage);
        QTRY_COMPARE(card.asked, 1);
        QCOMPARE(m_session.cardRoot, m_card);
        CExpertPage* page = ExpertPage();
        QTRY_VERIFY_WITH_TIMEOUT(page->State() == CExpertPage::Idle && !page->IsWorkerRunning() &&
                                     page->ActionButton()->isEnabled(),
                                 20000);

        QVERIFY(ActivateAgain(m_window));
        // The page kept the focus through its refresh, which disables its controls, and gave it to the first
        // control enabled again (the list, filled first) instead of letting it fall to the navigation bar.
        QTRY_COMPARE(Focus(), static_cast<QWidget*>(page->Grid()));
        QVERIFY(TabTo(page->ActionButton()));
        Press(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts, QStringList{LookupText("updatetaskcomplete")}, 30000);
        QTRY_VERIFY(!page->IsWorkerRunning() && m_window->IsNavigationAllowed());
        QCOMPARE(ReadTestFile(m_card + QStringLiteral("/launcher.bin")), kLauncherBytes);
        QVERIFY(ActivateAgain(m_window));
        QCOMPARE(Focus(), page->ActionButton());
        // After the update: Tab goes on from the rows to the header's "Select all" box, which shows the
        // focus; Space ticks every row, and again none.
        CItemGrid* grid = page->Grid();
        QHeaderView* header = grid->horizontalHeader();
        const QImage unfocused = header->grab().toImage();
        QVERIFY(TabTo(grid));
        Press(Qt::Key_Tab);
        QCOMPARE(Focus(), static_cast<QWidget*>(header));
        QVERIFY(header->grab().toImage() != unfocused);
        for (bool ticked : {true, false}) {
            Press(Qt::Key_Space);
            QCOMPARE(grid->IsHeaderTicked(), ticked);
            for (int row = 0; row < grid->rowCount(); ++row)
                QCOMPARE(grid->IsTicked(row), ticked);
        }

        Press(Qt::Key_4, Qt::AltModifier);
        QTRY_COMPARE(m_window->PageOnDisplay(), CMainWindow::kVersionsPage);
        QVERIFY(VersionsPage()->isVisible());
        QVERIFY(!page->isVisible());
        // The card was known: the page asked for none and scans it.
        QTRY_VERIFY_WITH_TIMEOUT(
            VersionsPage()->PageState() == CVersionPage::Idle && !VersionsPage()->HasRunningTask(), 20000);
        QCOMPARE(card.asked, 1);
        // The page held the focus through its scan and gave it to the first control enabled again, the list
        // (filled first), not keeping it itself; Shift+Tab goes back through the page's other controls.
        QVERIFY(ActivateAgain(m_window));
        CVersionPage* versions = VersionsPage();
        QTRY_COMPARE(Focus(), static_cast<QWidget*>(versions->Grid()));
        QCOMPARE(Focus()->accessibleName(), LookupText("vermanagebtn"));
        QList<QWidget*> back{Focus()};
        for (int i = 0; i < 3; ++i) {
            Press(Qt::Key_Tab, Qt::ShiftModifier);
            back << Focus();
        }
        QCOMPARE(back, Chain(versions->Grid(), versions->ActionButton(), versions->RefreshButton(),
                             versions->LanguageBox()));
    }

    void altAndADigitPressTheButtons_data() {
        QTest::addColumn<int>("digit");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("page"); // on display afterwards
        QTest::newRow("Alt+1 home") << 1 << int(CMainWindow::kHomeButton) << true
                                    << int(CMainWindow::kAccountPage);
        QTest::newRow("Alt+2 password")
            << 2 << int(CMainWindow::kPasswordButton) << true << int(CMainWindow::kPasswordPage);
        QTest::newRow("Alt+3 expert")
            << 3 << int(CMainWindow::kExpertButton) << true << int(CMainWindow::kExpertPage);
        QTest::newRow("Alt+4 versions")
            << 4 << int(CMainWindow::kVersionsButton) << true << int(CMainWindow::kVersionsPage);
        QTest::newRow("Alt+5 quit, answered No")
            << 5 << int(CMainWindow::kQuitButton) << false << int(CMainWindow::kAccountPage);
        // Disabled before the login: the key does nothing.
        QTest::newRow("Alt+3 before the login")
            << 3 << int(CMainWindow::kExpertButton) << false << int(CMainWindow::kAccountPage);
    }
    void altAndADigitPressTheButtons() {
        QFETCH(int, digit);
        QFETCH(int, button);
        QFETCH(bool, loggedIn);
        QFETCH(int, page);
        // Without a card the pages ask for one; the question is cancelled.
        CLocationAnswerer cancel;
        CMessageBoxAnswerer answerer(QMessageBox::No);
        if (loggedIn)
            m_window->OnLoggedIn(QStringLiteral("u1"));
        CNavigationButton* pressed = Button(button);
        const QString key =
            QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + digit)).toString(QKeySequence::NativeText);
        QCOMPARE(pressed->toolTip(), pressed->text() + QStringLiteral(" (") + key + QLatin1Char(')'));
        // Resting the mouse on the button tells its own tooltip, not the band's version line.
        const QPoint middle = pressed->rect().center();
        QHelpEvent help(QEvent::ToolTip, middle, pressed->mapToGlobal(middle));
        QApplication::sendEvent(pressed, &help);
        QTRY_COMPARE(QToolTip::text(), pressed->toolTip());
        QToolTip::hideText();

        QSignalSpy clicks(pressed, &QAbstractButton::clicked);
        Press(Qt::Key(Qt::Key_0 + digit), Qt::AltModifier);
        if (pressed->isEnabled()) {
            QTRY_COMPARE(clicks.size(), 1);
            // A page chosen by its key has the focus (once the card question, where it comes, is answered);
            // the quit question leaves it where it was.
            if (button == CMainWindow::kExpertButton || button == CMainWindow::kVersionsButton)
                QTRY_COMPARE(cancel.asked, 1);
            QVERIFY(ActivateAgain(m_window));
            if (button != CMainWindow::kQuitButton)
                QTRY_VERIFY(m_window->Page(page)->isAncestorOf(Focus()));
        } else {
            QTest::qWait(300);
            QCOMPARE(clicks.size(), 0);
        }
        QTRY_COMPARE(m_window->PageOnDisplay(), page);
        QCOMPARE(answerer.texts, button == CMainWindow::kQuitButton
                                     ? QStringList{QStringLiteral("Do you want to quit?")}
                                     : QStringList());
        QVERIFY(m_window->isVisible());
    }

    // Tab reaches the navigation buttons, which show the focus; Enter and Space press them, Escape still
    // asks to quit.
    void focusedNavigationButtons() {
        CLocationAnswerer cancel;
        CMessageBoxAnswerer answerer(QMessageBox::No);
        m_window->OnLoggedIn(QStringLiteral("u1"));
        CNavigationButton* expert = Button(CMainWindow::kExpertButton);
        const QImage unfocused = expert->grab().toImage();

        QVERIFY(TabTo(expert));
        QVERIFY(expert->grab().toImage() != unfocused);
        Press(Qt::Key_Return);
        QTRY_COMPARE(m_window->PageOnDisplay(), CMainWindow::kExpertPage);
        QVERIFY(ActivateAgain(m_window));
        // The page took the focus from the button that chose it.
        QVERIFY(ExpertPage()->isAncestorOf(Focus()));

        QVERIFY(TabTo(Button(CMainWindow::kVersionsButton)));
        QCOMPARE(expert->grab().toImage(), unfocused);
        Press(Qt::Key_Space);
        QTRY_COMPARE(m_window->PageOnDisplay(), CMainWindow::kVersionsPage);
        // The version page asks for the card once it is on display.
        QTRY_COMPARE(cancel.asked, 2);
        QVERIFY(ActivateAgain(m_window));

        Press(Qt::Key_Escape);
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("Do you want to quit?")});
        QVERIFY(m_window->isVisible());
    }

    // Tab goes through a page's controls as they are read, top to bottom and left to right, and on from the
    // last one to the navigation bar.
    void tabFollowsTheReadingOrder() {
        CLoginPage* login = LoginPage();
        QCOMPARE(TabRound(4), Chain(login->NameEdit(), login->PasswordEdit(), login->RememberBox(),
                                    login->LoginButton(), Button(CMainWindow::kHomeButton)));

        m_window->OnLoggedIn(QStringLiteral("u1"));
        Press(Qt::Key_2, Qt::AltModifier);
        QTRY_COMPARE(m_window->PageOnDisplay(), CMainWindow::kPasswordPage);
        auto* password = qobject_cast<CPasswordPage*>(m_window->Page(CMainWindow::kPasswordPage));
        QVERIFY(TabTo(password->OldPasswordEdit()));
        QCOMPARE(TabRound(4),
                 Chain(password->OldPasswordEdit(), password->NewPasswordEdit(), password->ConfirmEdit(),
                       password->SaveButton(), Button(CMainWindow::kHomeButton)));

        CCardLocationDialog dialog(m_window);
        dialog.show();
        QVERIFY(ActivateAgain(&dialog));
        QTRY_COMPARE(Focus(), dialog.PathEdit());
        // The list of the cards found lies between the path's row and the dialog's buttons.
        const QList<QWidget*> visited = TabRound(5);
        QCOMPARE(visited.first(), dialog.PathEdit());
        QCOMPARE(visited.last(), dialog.PathEdit());
        QCOMPARE(visited[2], static_cast<QWidget*>(dialog.CardList()));
        QStringList names;
        for (QWidget* widget : {visited[1], visited[3], visited[4]})
            names << widget->accessibleName();
        QCOMPARE(names, (QStringList{LookupText("choose"), LookupText("idok"), LookupText("idcancle")}));
    }

    // Every control has a name for a screen reader, and an input's caption label leads to it.
    void controlsAreNamedAndCaptioned() {
        CCardLocationDialog dialog(m_window);
        const QList<QWidget*> forms{LoginPage(),
                                    m_window->AccountPage()->UserInfoPage(),
                                    m_window->Page(CMainWindow::kPasswordPage),
                                    ExpertPage(),
                                    VersionsPage(),
                                    &dialog,
                                    m_window};
        int inputs = 0;
        for (QWidget* form : forms) {
            for (QWidget* control : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                const bool input = qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control);
                if (!input && !qobject_cast<QAbstractButton*>(control) && !qobject_cast<QTableView*>(control))
                    continue;
                const QString where = form->metaObject()->className() + QStringLiteral(" ") +
                                      control->metaObject()->className();
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(where));
                if (!input || !control->isVisibleTo(form))
                    continue;
                ++inputs;
                const QLabel* caption = CaptionOf(control);
                QVERIFY2(caption, qPrintable(where));
                QVERIFY2(caption->buddy() == control,
                         qPrintable(where + QStringLiteral(" ") + caption->text()));
                // The name is the caption as it reads, without the punctuation that closes it ("Add." reads
                // "Add").
                const QString name = control->accessibleName();
                QVERIFY2(
                    caption->text().startsWith(name) && !EndsWithPunctuation(name) &&
                        !caption->text().mid(name.size()).contains(QRegularExpression(QStringLiteral("\\w"))),
                    qPrintable(where + QStringLiteral(" ") + name));
            }
        }
        // Name and password, four account fields, serial number and three passwords, four on the expert page,
        // one on the version page and the card path.
        QCOMPARE(inputs, 2 + 4 + 4 + 4 + 1 + 1);
    }
};

ZELKA_GUI_TEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
