#pragma once

#include "ui/page_layout.h"

#include <QDialog>
#include <QPair>
#include <QVector>

class CNavigationButton;
class CAccountPage;
class CExpertPage;
struct CSession;

// The main window: the navigation bar along the top and one page at a time below it. Its caption is the
// program name, a dash and the logged-in user (or "notlogin"). Before a login only the home page and quit
// work; while a page runs a long task (between its BusyChanged(true) and BusyChanged(false)) no navigation
// works, but closing does. Alt+1 to Alt+5 press the navigation buttons from left to right (their tooltips
// tell the keys). The window is handed the program's session and hands it on to its pages.
class CMainWindow : public QDialog {
    Q_OBJECT
public:
    // Navigation buttons.
    static constexpr int kHomeButton = 1000;
    static constexpr int kPasswordButton = 1004;
    static constexpr int kExpertButton = 1005;
    static constexpr int kQuitButton = 1007;
    static constexpr int kVersionsButton = 1008;
    // Pages.
    static constexpr int kAccountPage = 131;
    static constexpr int kExpertPage = 134;
    static constexpr int kPasswordPage = 168;
    static constexpr int kVersionsPage = 104;
    // The page on display as the navigation counts it.
    enum PageCode { HomeCode = 0, PasswordCode = 1, ExpertCode = 5, VersionsCode = 6 };

    explicit CMainWindow(CSession& session, QWidget* parent = nullptr);
    ~CMainWindow() override;

    // Shows the page with this id and hides every other one; an unknown id hides them all.
    void ShowPage(int id);
    // Adds a page to the list; a second page with the same id is refused with "hasexitpage".
    void AddPage(int id, QWidget* page);

    QWidget* Page(int id) const;
    int PageOnDisplay() const { return m_pageOnDisplay; }
    CNavigationButton* NavigationButton(int id) const;
    CAccountPage* AccountPage() const { return m_accountPage; }
    bool IsLoggedIn() const { return m_loggedIn; }
    bool IsNavigationAllowed() const { return m_navigationAllowed; }
    int CurrentPageCode() const { return m_pageCode; }

    // The close request of the close box, the system menu, Escape and the quit button: asks "douquit", and
    // on Yes hands a staged program to the replacement helper, ends the window and stops a running update.
    void RequestClose();
    // A stop signal (SIGTERM, SIGHUP, SIGINT) ends the program: the window ends as on a close, without the
    // question and without handing over a staged program, and so does every dialog open above it; the
    // running tasks, already told to stop, are forgotten by their pages (the pages wait for their ends when
    // they go).
    void EndForStopSignal();

    // The account container's login: the caption names the user, and the pages behind a login open.
    void OnLoggedIn(const QString& userName);
    // Back to the login page (after a password change): the pages behind a login close.
    void OnLoginAgain();
    // A page's task started (busy) or ended: no navigation works while one runs.
    void OnPageBusy(bool busy);

protected:
    // Over the band, outside the buttons (which tell their own tooltips), a tooltip tells the program's
    // version.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateNavigationButtons();
    void SetBeforeLoginLook();
    void PlaceWindow();
    void CreatePages();
    CNavigationButton* AddNavigationButton(int id, int x);
    void Navigate(int buttonId, int pageId, int pageCode, bool needsLogin);
    void SelectButton(int buttonId);
    int BandHeight() const;

    CSession& m_session;
    QVector<QPair<int, CNavigationButton*>> m_buttons;
    QVector<QPair<int, QWidget*>> m_pages;
    CAccountPage* m_accountPage = nullptr;
    CExpertPage* m_expertPage = nullptr;
    int m_pageOnDisplay = 0;
    bool m_loggedIn = false;
    bool m_navigationAllowed = true;
    int m_pageCode = HomeCode;
    QString m_baseCaption;
    CProportionalLayout m_layout;
};
