#include "ui/main_window.h"

#include "core/build_info.h"
#include "core/program_folder.h"
#include "core/self_update.h"
#include "core/session.h"
#include "core/ui_strings.h"
#include "ui/accessibility.h"
#include "ui/account_page.h"
#include "ui/alter_passwd_page.h"
#include "ui/expert_page.h"
#include "ui/fonts.h"
#include "ui/lumo_button.h"
#include "ui/message_box.h"
#include "ui/user_login.h"
#include "ui/version_manage_page.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QToolTip>

namespace {

// The window's design: 581 x 334 dialog units; the navigation buttons are 63 x 58 units at the top edge.
constexpr int kDesignWidth = 581;
constexpr int kDesignHeight = 334;
constexpr int kButtonWidth = 63;
constexpr int kButtonHeight = 58;
const QSize kClientSize(1200, 600);

constexpr int kBandBitmap = 130;
constexpr int kWindowIcon = 128;

// Button text colours: muted blue before the login, white after it.
const QColor kWhite(0xff, 0xff, 0xff);
const QColor kMutedBlue(0xa9, 0xc7, 0xe2);
const QColor kMutedLightBlue(0xbc, 0xd6, 0xed);

// Alt and the digit press the button: the tooltip tells the key in the form the platform writes it, and a
// screen reader reads the caption as the button's name.
void GiveNavigationKey(CNavigationButton* button, int digit) {
    const QKeySequence key(Qt::ALT | Qt::Key(Qt::Key_0 + digit));
    button->setShortcut(key);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(button->text(), key.toString(QKeySequence::NativeText)));
    button->setAccessibleName(AccessibleNameFromCaption(button->text()));
}

} // namespace

CMainWindow::CMainWindow(CSession& session, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_session(session) {
    // Before the first widget: each widget's interface is made once, when a screen reader first asks.
    InstallAccessibleInterfaces();
    m_session.region = 2;
    setWindowTitle(QStringLiteral("Zelka Update Utility"));
    setWindowIcon(QIcon(BitmapResource(kWindowIcon)));
    resize(DialogUnitSize(kDesignWidth, kDesignHeight));
    m_layout.Remember(size());

    CreateNavigationButtons();
    m_baseCaption = windowTitle();
    setWindowTitle(m_baseCaption + QStringLiteral("-%1").arg(LookupText("notlogin")));
    SetBeforeLoginLook();
    PlaceWindow();
    CreatePages();
    ShowPage(kAccountPage);
    SelectButton(kHomeButton);
    // The navigation buttons come first in the tab order; the window still opens ready for the account name.
    m_accountPage->GetLoginPage()->NameEdit()->setFocus();
}

CMainWindow::~CMainWindow() {
    // Pages go first, in the order they were made, while the window they report to still exists.
    for (const auto& [id, page] : m_pages)
        delete page;
    m_pages.clear();
}

CNavigationButton* CMainWindow::AddNavigationButton(int id, int x) {
    auto* button = new CNavigationButton(this);
    button->setGeometry(DialogUnitRect(x, 0, kButtonWidth, kButtonHeight));
    m_buttons.append({id, button});
    return button;
}

void CMainWindow::CreateNavigationButtons() {
    const QFont navigationFont = NavigationFont();
    AddNavigationButton(kHomeButton, 4)->setText(LookupText("homepage"));
    AddNavigationButton(kPasswordButton, 95)->setText(LookupText("alterpasswd"));
    AddNavigationButton(kExpertButton, 194)->setText(LookupText("professormode"));
    AddNavigationButton(kVersionsButton, 382)->setText(LookupText("vermanagebtn"));
    AddNavigationButton(kQuitButton, 466)->setText(LookupText("quit"));
    // The versions button keeps the dialog font.
    for (int id : {kHomeButton, kExpertButton, kPasswordButton, kQuitButton})
        NavigationButton(id)->setFont(navigationFont);
    // Alt+1 to Alt+5 follow the buttons' order on screen, left to right, which is the order they were added.
    for (int i = 0; i < m_buttons.size(); ++i)
        GiveNavigationKey(m_buttons[i].second, i + 1);

    connect(NavigationButton(kHomeButton), &QAbstractButton::clicked, this,
            [this] { Navigate(kHomeButton, kAccountPage, HomeCode, false); });
    connect(NavigationButton(kExpertButton), &QAbstractButton::clicked, this,
            [this] { Navigate(kExpertButton, kExpertPage, ExpertCode, true); });
    connect(NavigationButton(kPasswordButton), &QAbstractButton::clicked, this,
            [this] { Navigate(kPasswordButton, kPasswordPage, PasswordCode, true); });
    connect(NavigationButton(kVersionsButton), &QAbstractButton::clicked, this,
            [this] { Navigate(kVersionsButton, kVersionsPage, VersionsCode, true); });
    connect(NavigationButton(kQuitButton), &QAbstractButton::clicked, this, &CMainWindow::RequestClose);
}

void CMainWindow::SetBeforeLoginLook() {
    NavigationButton(kHomeButton)->SetImages(141, 142);
    NavigationButton(kHomeButton)->SetTextColour(kWhite);
    NavigationButton(kPasswordButton)->SetImages(193, 193);
    NavigationButton(kPasswordButton)->SetTextColour(kMutedBlue);
    NavigationButton(kExpertButton)->SetImages(185, 185);
    NavigationButton(kExpertButton)->SetTextColour(kMutedBlue);
    NavigationButton(kVersionsButton)->SetImages(200, 200);
    NavigationButton(kVersionsButton)->SetTextColour(kMutedLightBlue);
    NavigationButton(kQuitButton)->SetImages(145, 146);
    NavigationButton(kQuitButton)->SetTextColour(kWhite);
    for (int id : {kPasswordButton, kExpertButton, kVersionsButton})
        NavigationButton(id)->setEnabled(false);
}

void CMainWindow::PlaceWindow() {
    // The client area is 1200 x 600 whatever the design size; the proportional layout scales the buttons
    // from the design to it. The user cannot change the size afterwards.
    resize(kClientSize);
    m_layout.Resize(this, kClientSize);
    setFixedSize(kClientSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->geometry();
        const QSize frame = frameGeometry().size().expandedTo(kClientSize);
        move(available.x() + (available.width() - frame.width()) / 2,
             available.y() + (available.height() - frame.height()) / 2);
    }
}

void CMainWindow::CreatePages() {
    const QWidget* home = NavigationButton(kHomeButton);
    const int top = home->y() + home->height() + 2;
    const QRect pageArea(0, top, width(), height() - top);

    m_accountPage = new CAccountPage(m_session, this);
    m_accountPage->Place(pageArea);
    AddPage(kAccountPage, m_accountPage);
    connect(m_accountPage, &CAccountPage::LoggedIn, this, &CMainWindow::OnLoggedIn);
    m_expertPage = new CExpertPage(m_session, this);
    m_expertPage->Place(pageArea);
    AddPage(kExpertPage, m_expertPage);
    connect(m_expertPage, &CExpertPage::BusyChanged, this, &CMainWindow::OnPageBusy);
    auto* passwordPage = new CPasswordPage(m_session, this);
    passwordPage->Place(pageArea);
    AddPage(kPasswordPage, passwordPage);
    connect(passwordPage, &CPasswordPage::LoginAgainRequested, this, &CMainWindow::OnLoginAgain);
    auto* versionsPage = new CVersionPage(m_session, this);
    versionsPage->Place(pageArea);
    AddPage(kVersionsPage, versionsPage);
    connect(versionsPage, &CVersionPage::BusyChanged, this, &CMainWindow::OnPageBusy);
    // A page holds the focus itself while its task has disabled its controls: a screen reader then reads
    // the name of the button that chose it.
    for (const auto& [pageId, buttonId] :
         {QPair{kAccountPage, kHomeButton}, QPair{kExpertPage, kExpertButton},
          QPair{kPasswordPage, kPasswordButton}, QPair{kVersionsPage, kVersionsButton}})
        Page(pageId)->setAccessibleName(NavigationButton(buttonId)->accessibleName());
}

void CMainWindow::ShowPage(int id) {
    for (const auto& [pageId, page] : m_pages)
        page->setVisible(pageId == id);
    m_pageOnDisplay = id;
}

void CMainWindow::AddPage(int id, QWidget* page) {
    if (Page(id)) {
        ShowInfoMessage(this, LookupText("hasexitpage"));
        return;
    }
    m_pages.append({id, page});
}

QWidget* CMainWindow::Page(int id) const {
    for (const auto& [pageId, page] : m_pages) {
        if (pageId == id)
            return page;
    }
    return nullptr;
}

CNavigationButton* CMainWindow::NavigationButton(int id) const {
    for (const auto& [buttonId, button] : m_buttons) {
        if (buttonId == id)
            return button;
    }
    return nullptr;
}

void CMainWindow::SelectButton(int buttonId) {
    for (const auto& [id, button] : m_buttons)
        button->SetState(id == buttonId);
}

void CMainWindow::Navigate(int buttonId, int pageId, int pageCode, bool needsLogin) {
    if (!m_navigationAllowed || m_pageCode == pageCode || (needsLogin && !m_loggedIn))
        return;
    ShowPage(pageId);
    SelectButton(buttonId);
    m_pageCode = pageCode;
    // Chosen by keys or by mouse, the page can be used from the keyboard at once.
    FocusFirstControl(Page(pageId));
}

void CMainWindow::OnPageBusy(bool busy) {
    m_navigationAllowed = !busy;
}

void CMainWindow::OnLoggedIn(const QString& userName) {
    NavigationButton(kExpertButton)->SetImages(143, 144);
    NavigationButton(kPasswordButton)->SetImages(171, 172);
    NavigationButton(kVersionsButton)->SetImages(180, 181);
    for (int id : {kExpertButton, kPasswordButton, kVersionsButton}) {
        NavigationButton(id)->SetTextColour(kWhite);
        NavigationButton(id)->setEnabled(true);
    }
    setWindowTitle(m_baseCaption + QStringLiteral("-%1").arg(userName));
    m_loggedIn = true;
}

void CMainWindow::OnLoginAgain() {
    m_accountPage->ShowLoginPage();
    m_loggedIn = false;
    for (int id : {kExpertButton, kPasswordButton}) {
        NavigationButton(id)->SetTextColour(kMutedBlue);
        NavigationButton(id)->setEnabled(false);
    }
    m_accountPage->GetLoginPage()->ClearPassword();
    ShowPage(kAccountPage);
    m_pageCode = HomeCode;
}

void CMainWindow::RequestClose() {
    if (!AskYesNo(this, LookupText("douquit")))
        return;
    // Silent when there is nothing to hand over or the start fails: the program simply ends.
    if (HandOverStagedProgram(BuildInstallKind()) == HandOver::SystemInstall)
        ShowInfoMessage(this, LookupText("selfupdateoff").arg(StagedProgramPath()));
    reject();
    if (m_pageCode == ExpertCode)
        m_expertPage->StopTasks();
}

void CMainWindow::EndForStopSignal() {
    m_expertPage->StopTasks();
    // A dialog waiting for an answer runs an event loop of its own inside the window's: each of them ends
    // first, the innermost first.
    while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        if (dialog == this)
            break;
        dialog->reject();
        if (QApplication::activeModalWidget() == dialog)
            break;
    }
    reject();
}

void CMainWindow::closeEvent(QCloseEvent* event) {
    // Ending the window goes through the question; the close itself is done by RequestClose.
    event->ignore();
    RequestClose();
}

void CMainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        RequestClose();
        return;
    }
    QDialog::keyPressEvent(event);
}

int CMainWindow::BandHeight() const {
    const QWidget* home = NavigationButton(kHomeButton);
    return home->y() + home->height() + 1;
}

bool CMainWindow::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QDialog::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    if (help->pos().y() >= BandHeight()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(), VersionLine(m_baseCaption), this);
    return true;
}

void CMainWindow::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(0, 0, width(), BandHeight()),
                       QPixmap(BitmapResource(kBandBitmap, devicePixelRatioF())));
}

void CMainWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    m_layout.Resize(this, event->size());
}
