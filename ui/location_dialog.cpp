/*
 * Builds a fixed-size dialog with one path field and checks the path when OK is pressed. The
 * browse button only fills the field, so a typed path and a chosen one go through the same check
 * in accept. A path that passes ends the dialog as accepted; one that fails brings up a message
 * and stays in the field for another try.
 */
#include "ui/location_dialog.h"

#include "core/settings.h"
#include "core/ui_strings.h"
#include "platform/card_drive.h"
#include "ui/caption_fit.h"
#include "ui/message_box.h"
#include "ui/page.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CBremSelect::CBremSelect(QWidget* parent) : QDialog(parent) {
    setWindowTitle(LookupText("plsselectsdpath"));
    setFixedSize(DialogUnitSize(250, 74));
    auto* label = new QLabel(LookupText("sdpath"), this);
    label->setGeometry(DialogUnitRect(10, 14, 60, 10));
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setGeometry(DialogUnitRect(10, 26, 186, 14));
    CenterEditTextVertically(m_pathEdit);
    auto* choose = new QPushButton(LookupText("choose"), this);
    choose->setGeometry(DialogUnitRect(202, 26, 38, 14));
    // A push button in a dialog is auto-default, so Enter would press this one while it has the
    // focus; switched off, Enter goes to OK.
    choose->setAutoDefault(false);
    auto* ok = new QPushButton(LookupText("idok"), this);
    ok->setGeometry(DialogUnitRect(136, 50, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(LookupText("idcancle"), this);
    cancel->setGeometry(DialogUnitRect(190, 50, 50, 14));
    cancel->setAutoDefault(false);
    CaptionField(label, m_pathEdit);
    NameAfterCaption({choose, ok, cancel});

    FitCaptions(this);
    FitWindowToTitle(this);

    connect(choose, &QPushButton::clicked, this, [this] { ChooseFolder(m_pathEdit); });
    connect(ok, &QPushButton::clicked, this, &CBremSelect::accept);
    connect(cancel, &QPushButton::clicked, this, &CBremSelect::reject);
}

void CBremSelect::ChooseFolder(QLineEdit* target) {
    const QString folder = BrowseForFolder(target->window());
    if (!folder.isEmpty())
        target->setText(folder);
}

QString CBremSelect::BrowseForFolder(QWidget* parent) {
    QFileDialog browser(parent, QStringLiteral("Choose path:"), QStringLiteral("/"));
    browser.setFileMode(QFileDialog::Directory);
    browser.setOption(QFileDialog::ShowDirsOnly);
    if (browser.exec() != QDialog::Accepted || browser.selectedFiles().isEmpty())
        return QString();
    return browser.selectedFiles().constFirst();
}

void CBremSelect::accept() {
    // Stored before the check, so a refused path stays here too: only the dialog's result code
    // tells whether it was accepted.
    m_result = m_pathEdit->text();
    // Only the root of a removable medium passes, not a folder below it: the card's layout starts there.
    if (IsRemovableRoot(m_result, ExtraCardRoots())) {
        // The base version ends the dialog; an unqualified call would enter this override again.
        QDialog::accept();
        return;
    }
    ShowInfoMessage(this, LookupText("patherror"));
}
