#pragma once

#include "ui/page.h"

class QLineEdit;

// The account's contact data as the user information page keeps it.
struct CUserAccountData {
    QString userName;
    QString phone;
    QString email;
    QString address;
};

// The user information page inside the account container: shows the account's user name, phone, e-mail and
// address. Its data is loaded after each login and shown, read-only, every time the page is shown.
class CUserInfo : public CPage {
    Q_OBJECT
public:
    explicit CUserInfo(QWidget* parent);

    // Loads the account's data into the stored record (after a login) and shows it.
    void LoadAccountData();
    const CUserAccountData& StoredData() const { return m_data; }

    QLineEdit* UserNameEdit() const { return m_userName; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowStoredData();

    CUserAccountData m_data;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_address = nullptr;
};
