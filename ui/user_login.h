#pragma once

#include "core/session.h"
#include "ui/page.h"
#include "ui/page_worker.h"

class CDrawnLabel;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The login page inside the account container. It runs one login at a time on a worker thread so that the
// window keeps painting, remembers the account in option.ini when asked, shows a message for every failure,
// and tells its container LoginSucceeded or LoginFailed. A login that succeeds replaces the session the page
// was handed (the program's), with the card chosen here and the serial number's languages.
class CLoginPage : public CPage {
    Q_OBJECT
public:
    CLoginPage(CSession& session, QWidget* container);
    ~CLoginPage() override;

    // The account name of the last login started; read by the container after LoginSucceeded.
    QString AccountName() const { return m_accountName; }
    // Empties the password box (when the main window returns to this page).
    void ClearPassword();
    // Starts a login unless one is running: the login button, and Enter in an edit box.
    void StartLogin();
    bool IsLoginRunning() const { return m_worker.IsCallWaiting(); }

    QLineEdit* NameEdit() const { return m_nameEdit; }
    QLineEdit* PasswordEdit() const { return m_passwordEdit; }
    QLineEdit* CardFolderEdit() const { return m_cardFolderEdit; }
    QCheckBox* ManualCardBox() const { return m_manualCardBox; }
    QCheckBox* RememberBox() const { return m_rememberBox; }
    QPushButton* LoginButton() const { return m_loginButton; }
    QPushButton* ChooseButton() const { return m_chooseButton; }

signals:
    void LoginSucceeded();
    void LoginFailed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What a login works with, taken from the boxes when it starts: the boxes may change while it runs.
    struct LoginInput {
        QString accountName;
        QString password;
        QString cardFolder;
        bool remember = false;
    };
    // How a login ended: the session it filled, and the message of a failure (empty on success).
    struct LoginOutcome {
        CSession session;
        QString failure;
    };

    void CreateControls();
    void OnManualCardToggled(bool ticked);
    void SetLoginControlsEnabled(bool enabled);

    // On the worker: works on the copy of the session it is given.
    static LoginOutcome RunLogin(const LoginInput& input, CSession session);
    void EndLogin(const LoginOutcome& outcome);

    CSession& m_session;
    CDrawnLabel* m_title = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QCheckBox* m_manualCardBox = nullptr;
    QLineEdit* m_cardFolderEdit = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QCheckBox* m_rememberBox = nullptr;
    QPushButton* m_loginButton = nullptr;

    QString m_accountName; // of the last login started
    CPageWorker m_worker;
};
