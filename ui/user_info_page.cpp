#include "ui/user_info_page.h"

#include "core/session.h"
#include "core/ui_strings.h"
#include "ui/message_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace {

// The user name is also limited while typing, through setMaxLength; the phone, address and e-mail
// limits are checked only when Modify is about to send.
constexpr int kLongestUserName = 15;
constexpr qsizetype kShortestUserName = 6;
constexpr qsizetype kLongestPhone = 20;
constexpr qsizetype kLongestAddress = 50;
constexpr qsizetype kLongestEmail = 50;

// The e-mail rule of the account server: an at sign, and a first dot at least two characters after it.
// So a dot in the name part, before the at sign, is refused.
bool IsAcceptedEmail(const QString& email) {
    // The e-mail is optional, so an empty one passes.
    if (email.isEmpty())
        return true;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    const qsizetype dot = email.indexOf(QLatin1Char('.'));
    return at >= 0 && dot >= 0 && dot - at > 1;
}

bool SameIgnoringCase(const QString& first, const QString& second) {
    return first.compare(second, Qt::CaseInsensitive) == 0;
}

} // namespace

CUserInfoPage::CUserInfoPage(CSession& session, QWidget* parent)
    : CPage(811, 393, parent), m_session(session) {
    auto* nameLabel = AddChild<QLabel>(165, 49, 68, 18);
    nameLabel->setText(LookupText("name"));
    m_userName = AddChild<QLineEdit>(244, 41, 163, 22);
    m_userName->setMaxLength(kLongestUserName);
    CaptionField(nameLabel, m_userName);
    AddChild<QLabel>(413, 46, 331, 15)->setText(LookupText("reguselenleast4top20"));
    auto* phoneLabel = AddChild<QLabel>(165, 82, 68, 18);
    phoneLabel->setText(LookupText("userphone"));
    m_phone = AddChild<QLineEdit>(244, 76, 163, 22);
    CaptionField(phoneLabel, m_phone);
    auto* emailLabel = AddChild<QLabel>(165, 117, 68, 16);
    emailLabel->setText(LookupText("useremail"));
    m_email = AddChild<QLineEdit>(244, 111, 163, 22);
    CaptionField(emailLabel, m_email);
    auto* addressLabel = AddChild<QLabel>(164, 153, 68, 15);
    addressLabel->setText(LookupText("useraddr"));
    m_address = AddChild<QLineEdit>(244, 147, 163, 22);
    CaptionField(addressLabel, m_address);
    for (QLineEdit* edit : {m_userName, m_phone, m_email, m_address})
        CenterEditTextVertically(edit);

    m_modifyButton = AddChild<QPushButton>(167, 210, 130, 27);
    m_modifyButton->setText(LookupText("modifyinfo"));
    m_clearButton = AddChild<QPushButton>(330, 210, 130, 27);
    m_clearButton->setText(LookupText("clear"));
    // Enter belongs to the edit boxes, never to a focused button; Escape closes nothing here.
    for (QPushButton* button : {m_modifyButton, m_clearButton})
        button->setAutoDefault(false);
    NameAfterCaption({m_modifyButton, m_clearButton});
    KeepEnterAndEscape({m_userName, m_phone, m_email, m_address}, [this] { Modify(); });
    connect(m_modifyButton, &QPushButton::clicked, this, &CUserInfoPage::Modify);
    connect(m_clearButton, &QPushButton::clicked, this, &CUserInfoPage::ClearEdits);
    m_worker.SetWaitingShown([this](bool waiting) { ShowWaiting(waiting); });
    ShowStoredData();
}

void CUserInfoPage::LoadAccountData() {
    // Each login starts from an empty record, so that a failed read never shows the data of an account that
    // logged in before.
    m_data = CAccountData{};
    ShowStoredData();
    m_loadWanted = true;
    StartLoad();
}

void CUserInfoPage::StartLoad() {
    struct Loaded {
        CCallResult result;
        CAccountData data;
        int32_t memberId = 0;
    };
    m_worker.RunCall(
        [session = m_session]() mutable {
            Loaded loaded;
            loaded.result = FetchUserInfo(session, session.userName, session.password, loaded.data);
            loaded.memberId = session.memberId;
            return loaded;
        },
        [this](const Loaded& loaded) {
            m_loadWanted = false;
            // A failed read tells nothing (the boxes stay empty): the page has no message for it.
            if (loaded.result.Succeeded()) {
                m_data = loaded.data;
                m_session.memberId = loaded.memberId;
            }
            ShowStoredData();
        });
}

void CUserInfoPage::ShowWaiting(bool waiting) {
    // The boxes are in view mode meanwhile: a change waits for the server, and so does a load.
    m_modifyButton->setEnabled(!waiting);
}

bool CUserInfoPage::IsEditing() const {
    return m_address->isEnabled();
}

void CUserInfoPage::showEvent(QShowEvent* event) {
    CPage::showEvent(event);
    ShowStoredData();
    if (m_loadWanted && !IsWaiting())
        StartLoad();
}

void CUserInfoPage::hideEvent(QHideEvent* event) {
    CPage::hideEvent(event);
    // The page moved on (a minimised window is still on it): what its call brings back would change a page
    // nobody looks at.
    if (!event->spontaneous())
        m_worker.DropCall();
    ShowStoredData();
}

void CUserInfoPage::ShowStoredData() {
    m_userName->setText(m_data.userName);
    m_phone->setText(m_data.phone);
    m_email->setText(m_data.email);
    m_address->setText(m_data.address);
    SetEditing(false);
}

void CUserInfoPage::SetEditing(bool editing) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_userName, m_phone, m_email, m_address, m_clearButton})
        control->setEnabled(editing);
}

void CUserInfoPage::Modify() {
    // Enter in a box comes here whatever the buttons show.
    if (IsWaiting())
        return;
    if (!IsEditing()) {
        SetEditing(true);
        return;
    }
    CAccountData values{m_userName->text(), m_phone->text(), m_email->text().toLower(), m_address->text()};
    const QString refused = FirstRefusedValue(values);
    if (!refused.isEmpty())
        return Tell(LookupText(refused));
    SetEditing(false);
    Send(values);
}

QString CUserInfoPage::FirstRefusedValue(const CAccountData& values) const {
    if (values.phone.size() > kLongestPhone)
        return QStringLiteral("modifyphonelenleast20");
    if (values.address.size() > kLongestAddress)
        return QStringLiteral("modifyaddrlenleast50");
    if (values.userName.size() < kShortestUserName || values.userName.size() > kLongestUserName)
        return QStringLiteral("modifyuselenleast4top15");
    if (!IsAcceptedEmail(values.email))
        return QStringLiteral("modifyemailformatwrong");
    if (values.email.size() > kLongestEmail)
        return QStringLiteral("modifyemaillentop50");
    return QString();
}

void CUserInfoPage::Send(const CAccountData& values) {
    m_worker.RunCall(
        [session = m_session, values] {
            SendOutcome outcome;
            outcome.sent =
                UpdateUserInfo(session, values.userName, values.phone, values.email, values.address);
            // The account page tells what the server now holds.
            if (outcome.sent.Succeeded())
                outcome.read = ReadUserPage(session, outcome.onPage.userName, outcome.onPage.address,
                                            outcome.onPage.email, outcome.onPage.phone);
            return outcome;
        },
        [this, values](const SendOutcome& outcome) { ShowSendOutcome(values, outcome); });
}

void CUserInfoPage::ShowSendOutcome(const CAccountData& values, const SendOutcome& outcome) {
    if (!outcome.sent.Succeeded())
        return Tell(outcome.sent.Text());
    if (!outcome.read.Succeeded() && !outcome.read.detail.isEmpty())
        Tell(outcome.read.detail);
    // Where the account page differs from what was sent, the boxes show what was sent.
    const CAccountData& onPage = outcome.onPage;
    const bool differs = !SameIgnoringCase(onPage.userName, values.userName) ||
                         !SameIgnoringCase(onPage.phone, values.phone) ||
                         !SameIgnoringCase(onPage.email, values.email) ||
                         !SameIgnoringCase(onPage.address, values.address);
    Tell(LookupText("altersucc"));
    if (!differs)
        return;
    m_userName->setText(values.userName);
    m_phone->setText(values.phone);
    m_email->setText(values.email);
    m_address->setText(values.address);
}

void CUserInfoPage::ClearEdits() {
    for (QLineEdit* edit : {m_userName, m_phone, m_email, m_address})
        edit->clear();
}

void CUserInfoPage::Tell(const QString& text) {
    ShowInfoMessage(this, text);
}
