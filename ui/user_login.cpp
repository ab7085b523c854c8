#include "ui/user_login.h"

#include "core/globals.h"
#include "core/program_folder.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/ui_strings.h"
#include "server/login_calls.h"
#include "ui/fonts.h"
#include "ui/location_dialog.h"
#include "ui/message_box.h"
#include "ui/self_p_static.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace {

constexpr int kTitleBitmap = 199;

} // namespace

// Designed for the container's 1200 x 600 area, so that the form keeps the size it was drawn at.
CLoginPage::CLoginPage(CSession& session, QWidget* container)
    : CPage(800, 369, container), m_session(session) {
    CreateControls();
    m_worker.SetWaitingShown([this](bool waiting) { SetLoginControlsEnabled(!waiting); });

    QString name;
    QString password;
    if (ReadRememberedLogin(name, password)) {
        m_rememberBox->setChecked(true);
        m_nameEdit->setText(name);
        m_passwordEdit->setText(password);
    }
    for (QLineEdit* edit : {m_nameEdit, m_passwordEdit, m_cardFolderEdit})
        CenterEditTextVertically(edit);
    // Choosing the card here is switched off: the pages ask for it when they need it.
    m_manualCardBox->setChecked(true);
    m_manualCardBox->hide();
    m_cardFolderEdit->hide();
    m_chooseButton->hide();
}

CLoginPage::~CLoginPage() {
    // A login still running shows and sends nothing more; its call ends at once.
    m_worker.Close();
}

void CLoginPage::CreateControls() {
    const QFont headingFont = PageHeadingFont();

    m_title = AddChild<CDrawnLabel>(44, 12, 196, 20);
    m_title->setText(LookupText("logintitletip"));
    m_title->m_imageSet = true;
    m_title->m_image = kTitleBitmap;
    m_title->m_font = headingFont;
    m_title->m_textColour = Qt::white;
    m_title->m_centred = true;

    auto* nameLabel = AddChild<QLabel>(21, 67, 63, 12);
    nameLabel->setText(LookupText("username"));
    nameLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_nameEdit = AddChild<QLineEdit>(90, 65, 148, 16);

    auto* passwordLabel = AddChild<QLabel>(21, 107, 63, 12);
    passwordLabel->setText(LookupText("password"));
    passwordLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_passwordEdit = AddChild<QLineEdit>(90, 103, 148, 16);
    m_passwordEdit->setEchoMode(QLineEdit::Password);

    m_manualCardBox = AddChild<QCheckBox>(41, 121, 207, 12);
    m_manualCardBox->setText(LookupText("myselfdetermine_sdpostion"));
    m_cardFolderEdit = AddChild<QLineEdit>(41, 135, 156, 15);
    m_chooseButton = AddChild<QPushButton>(203, 135, 34, 15);
    m_chooseButton->setText(LookupText("choose"));
    m_chooseButton->setAutoDefault(false);

    m_rememberBox = AddChild<QCheckBox>(41, 153, 199, 11);
    m_rememberBox->setText(LookupText("rememberuserpswd"));

    m_loginButton = AddChild<QPushButton>(41, 177, 197, 29);
    m_loginButton->setText(LookupText("login"));
    m_loginButton->setFont(headingFont);
    // Enter belongs to the edit boxes, never to a focused button; Escape closes nothing here.
    m_loginButton->setAutoDefault(false);
    KeepEnterAndEscape({m_nameEdit, m_passwordEdit, m_cardFolderEdit}, [this] { StartLogin(); });

    CaptionField(nameLabel, m_nameEdit);
    CaptionField(passwordLabel, m_passwordEdit);
    // The folder box has no label of its own: the tick box above it says what it is for.
    m_cardFolderEdit->setAccessibleName(LookupText("sdpath"));
    NameAfterCaption({m_manualCardBox, m_chooseButton, m_rememberBox, m_loginButton});

    connect(m_manualCardBox, &QCheckBox::toggled, this, &CLoginPage::OnManualCardToggled);
    connect(m_chooseButton, &QPushButton::clicked, this,
            [this] { CCardLocationDialog::ChooseFolder(m_cardFolderEdit); });
    connect(m_loginButton, &QPushButton::clicked, this, &CLoginPage::StartLogin);
}

void CLoginPage::OnManualCardToggled(bool ticked) {
    m_cardFolderEdit->setVisible(ticked);
    m_chooseButton->setVisible(ticked);
}

void CLoginPage::ClearPassword() {
    m_passwordEdit->clear();
}

void CLoginPage::paintEvent(QPaintEvent* event) {
    CPage::paintEvent(event);
    // A light panel behind the form, from the title to below the login button.
    const QRect form = m_title->geometry().united(m_loginButton->geometry());
    const int margin = m_title->height() / 2;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xc9, 0xd6, 0xe4), 1));
    painter.setBrush(QColor(0xfb, 0xfc, 0xfe));
    painter.drawRoundedRect(QRectF(form.adjusted(-2 * margin, -margin, 2 * margin, 2 * margin)), 6, 6);
}

void CLoginPage::SetLoginControlsEnabled(bool enabled) {
    m_loginButton->setEnabled(enabled);
    m_chooseButton->setEnabled(enabled);
}

void CLoginPage::StartLogin() {
    if (m_worker.IsCallWaiting())
        return;
    LoginInput input;
    input.cardFolder = m_manualCardBox->isChecked() ? m_cardFolderEdit->text() : QString();
    input.accountName = m_nameEdit->text();
    input.password = m_passwordEdit->text();
    input.remember = m_rememberBox->isChecked();
    m_accountName = input.accountName;
    if (input.accountName.isEmpty()) {
        // Nothing to ask the server, and nothing to remember.
        ShowInfoMessage(this, LookupText("usernamewrong"));
        emit LoginFailed();
        return;
    }
    // The login and every call made with its session go to the server chosen now.
    CSession session = m_session;
    ChooseServerForLogin(session, g_uiLang);
    m_worker.RunCall([input, session] { return RunLogin(input, session); },
                     [this](const LoginOutcome& outcome) { EndLogin(outcome); });
}

// The login fills a copy of the session, which replaces the page's own only when it succeeded.
CLoginPage::LoginOutcome CLoginPage::RunLogin(const LoginInput& input, CSession session) {
    // The account is remembered (or forgotten) before the login, whatever its outcome.
    WriteRememberedLogin(input.remember, input.accountName, input.password);
    const CCallResult result = Login(input.accountName, input.password, session);
    // A server that cannot be reached is named with the cause, as the command line names it.
    if (!result.Succeeded())
        return {session, result.Message()};
    session.userName = input.accountName;
    session.password = input.password;
    // Only an existing folder becomes the card; any other leaves the card the pages ask for later.
    (void)SetSdCardRoot(session, input.cardFolder);
    // A list that cannot be had leaves the language box as the call leaves the list (see ListLanguages);
    // the expert page's refresh then tells the user that the server cannot be reached.
    (void)ListLanguages(session);
    return {session, QString()};
}

void CLoginPage::EndLogin(const LoginOutcome& outcome) {
    if (!outcome.failure.isEmpty()) {
        ShowInfoMessage(this, outcome.failure);
        emit LoginFailed();
        return;
    }
    m_session = outcome.session;
    emit LoginSucceeded();
}
