#include "ui/alter_passwd_page.h"

#include "core/session.h"
#include "core/settings.h"
#include "core/ui_strings.h"
#include "server/account_calls.h"
#include "ui/combo_completion.h"
#include "ui/message_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace {

constexpr qsizetype kShortestPassword = 6;
constexpr qsizetype kLongestPassword = 20;

QStringList Entries(const QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

} // namespace

CPasswordPage::CPasswordPage(CSession& session, QWidget* mainWindow)
    : CPage(582, 308, mainWindow), m_session(session) {
    // The serial number label is the same in every language.
    auto* serialNumberLabel = AddChild<QLabel>(196, 47, 60, 13);
    serialNumberLabel->setText(QStringLiteral("SN"));
    // The design's 30 units held the opened list; the closed box is as high as the password boxes.
    m_serialNumbers = AddChild<CComboCompletion>(258, 47, 112, 18);
    m_serialNumbers->setEnabled(false);
    CaptionField(serialNumberLabel, m_serialNumbers);

    auto* oldLabel = AddChild<QLabel>(196, 78, 60, 13);
    oldLabel->setText(LookupText("oldcode"));
    m_oldPassword = AddChild<QLineEdit>(258, 75, 112, 18);
    CaptionField(oldLabel, m_oldPassword);
    auto* newLabel = AddChild<QLabel>(196, 107, 60, 13);
    newLabel->setText(LookupText("newcode"));
    m_newPassword = AddChild<QLineEdit>(258, 104, 112, 18);
    CaptionField(newLabel, m_newPassword);
    auto* confirmLabel = AddChild<QLabel>(196, 136, 60, 13);
    confirmLabel->setText(LookupText("newrcode"));
    m_confirm = AddChild<QLineEdit>(258, 133, 112, 18);
    CaptionField(confirmLabel, m_confirm);
    for (QLineEdit* edit : {m_oldPassword, m_newPassword, m_confirm})
        edit->setEchoMode(QLineEdit::Password);

    m_saveButton = AddChild<QPushButton>(260, 176, 84, 28);
    m_saveButton->setText(LookupText("savecode"));
    // Enter belongs to the password boxes, never to a focused button; Escape closes nothing here.
    m_saveButton->setAutoDefault(false);
    NameAfterCaption({m_saveButton});
    KeepEnterAndEscape({m_oldPassword, m_newPassword, m_confirm}, [this] { ChangePassword(); });
    connect(m_saveButton, &QPushButton::clicked, this, &CPasswordPage::ChangePassword);
    m_worker.SetWaitingShown([this](bool waiting) { m_saveButton->setEnabled(!waiting); });
}

void CPasswordPage::showEvent(QShowEvent* event) {
    CPage::showEvent(event);
    FollowTheAccount();
}

void CPasswordPage::hideEvent(QHideEvent* event) {
    CPage::hideEvent(event);
    // The page moved on (a minimised window is still on it): the answer is for nobody now.
    if (!event->spontaneous())
        m_worker.DropCall();
    FollowTheAccount();
}

void CPasswordPage::FollowTheAccount() {
    FillSerialNumbers();
    SetUpForDealer(m_session.IsDealer());
}

void CPasswordPage::FillSerialNumbers() {
    // The same account keeps the serial number chosen last; another account that logs in during the same
    // run gets its own serial numbers.
    QStringList wanted = m_session.serialNumbers;
    wanted.sort();
    if (Entries(m_serialNumbers) == wanted)
        return;
    m_serialNumbers->clear();
    m_serialNumbers->addItems(wanted);
    if (!wanted.isEmpty())
        m_serialNumbers->setCurrentIndex(0);
}

void CPasswordPage::SetUpForDealer(bool dealer) {
    m_serialNumbers->setEnabled(dealer);
    if (dealer) {
        // A dealer does not choose the new password: the server gives the owner this one, and the dealer
        // passes it on.
        const QString resetPassword = DealerResetPassword();
        for (QLineEdit* edit : {m_newPassword, m_confirm}) {
            edit->setText(resetPassword);
            edit->setEchoMode(QLineEdit::Normal);
            edit->setEnabled(false);
        }
    } else if (m_dealerSetUp) {
        // A member who logs in after a dealer chooses the own new password again.
        for (QLineEdit* edit : {m_newPassword, m_confirm}) {
            edit->clear();
            edit->setEchoMode(QLineEdit::Password);
            edit->setEnabled(true);
        }
    }
    m_dealerSetUp = dealer;
}

void CPasswordPage::ChangePassword() {
    // Enter in a box comes here whatever the button shows.
    if (IsWaiting())
        return;
    const QString oldPassword = m_oldPassword->text();
    const QString newPassword = m_newPassword->text();
    const QString confirm = m_confirm->text();
    const QString serialNumber = m_serialNumbers->currentText();
    if (oldPassword != m_session.password)
        return Tell("regpasswdwrong");
    if (newPassword.size() < kShortestPassword || newPassword.size() > kLongestPassword)
        return Tell("passwordlenleast6top20");
    if (confirm != newPassword)
        return Tell("altercodenotequal");
    if (m_session.IsDealer())
        ResetForDealer(serialNumber);
    else
        ChangeOwnPassword(oldPassword, newPassword);
}

void CPasswordPage::ResetForDealer(const QString& serialNumber) {
    if (m_oldPassword->text().isEmpty())
        return Tell("inputdealercode");
    m_worker.RunCall(
        [session = m_session, serialNumber] { return ResetPasswordByDealer(session, serialNumber); },
        [this](const CCallResult& result) { ShowDealerResetResult(result); });
}

void CPasswordPage::ShowDealerResetResult(const CCallResult& result) {
    if (!result.Succeeded())
        return Tell(result.messageKey);
    Tell("altercodesucc");
    m_oldPassword->clear();
}

void CPasswordPage::ChangeOwnPassword(const QString& oldPassword, const QString& newPassword) {
    if (oldPassword == newPassword)
        return Tell("newoldpasswordsame");
    m_worker.RunCall([session = m_session, oldPassword,
                      newPassword] { return ::ChangePassword(session, oldPassword, newPassword); },
                     [this](const CCallResult& result) { ShowOwnPasswordResult(result); });
}

void CPasswordPage::ShowOwnPasswordResult(const CCallResult& result) {
    if (!result.Succeeded())
        return Tell(result.messageKey);
    Tell("altercodesucc");
    hide();
    for (QLineEdit* edit : {m_oldPassword, m_newPassword, m_confirm})
        edit->clear();
    // The old password no longer opens the account: the member logs in anew.
    emit LoginAgainRequested();
}

void CPasswordPage::Tell(const char* key) {
    ShowInfoMessage(this, LookupText(key));
}
