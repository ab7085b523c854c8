#include "ui/user_info_page.h"

#include "core/globals.h"
#include "core/ui_strings.h"

#include <QLabel>
#include <QLineEdit>

CUserInfo::CUserInfo(QWidget* parent) : CPage(811, 393, parent) {
    AddChild<QLabel>(165, 49, 68, 18)->setText(LookupText("name"));
    m_userName = AddChild<QLineEdit>(244, 41, 163, 22);
    m_userName->setMaxLength(15);
    AddChild<QLabel>(413, 46, 331, 15)->setText(LookupText("reguselenleast4top20"));
    AddChild<QLabel>(165, 82, 68, 18)->setText(LookupText("userphone"));
    m_phone = AddChild<QLineEdit>(244, 76, 163, 22);
    AddChild<QLabel>(165, 117, 68, 16)->setText(LookupText("useremail"));
    m_email = AddChild<QLineEdit>(244, 111, 163, 22);
    AddChild<QLabel>(164, 153, 68, 15)->setText(LookupText("useraddr"));
    m_address = AddChild<QLineEdit>(244, 147, 163, 22);
    for (QLineEdit* edit : {m_userName, m_phone, m_email, m_address})
        CenterEditTextVertically(edit);
    ShowStoredData();
}

void CUserInfo::LoadAccountData() {
    // Until the account calls exist, the page knows what the login stored: the account name.
    m_data = CUserAccountData{};
    m_data.userName = theApp.m_userName;
    ShowStoredData();
}

void CUserInfo::showEvent(QShowEvent* event) {
    CPage::showEvent(event);
    ShowStoredData();
}

void CUserInfo::ShowStoredData() {
    m_userName->setText(m_data.userName);
    m_phone->setText(m_data.phone);
    m_email->setText(m_data.email);
    m_address->setText(m_data.address);
    // View mode: the data cannot be changed here.
    for (QLineEdit* edit : {m_userName, m_phone, m_email, m_address})
        edit->setEnabled(false);
}
