#include "gui_test_support.h"

#include "support/test_support.h"

#include "core/settings.h"
#include "ui/location_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>

CMessageBoxAnswerer::CMessageBoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer) {
    connect(&m_timer, &QTimer::timeout, this, &CMessageBoxAnswerer::Look);
    m_timer.start(10);
}

void CMessageBoxAnswerer::Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    texts << box->text();
    // The box may not have the chosen button; rejecting it then still ends its modal loop, so the
    // test does not hang.
    if (QAbstractButton* button = box->button(m_answer))
        button->click();
    else
        box->reject();
}

CLocationAnswerer::CLocationAnswerer(const QString& path) : m_path(path) {
    connect(&m_timer, &QTimer::timeout, this, &CLocationAnswerer::Look);
    m_timer.start(10);
}

void CLocationAnswerer::Look() {
    auto* dialog = qobject_cast<CCardLocationDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible())
        return;
    ++asked;
    if (m_path.isEmpty()) {
        dialog->reject();
        return;
    }
    dialog->PathEdit()->setText(m_path);
    dialog->accept();
}

void UseServerAndCard(const QString& baseUrl, const QString& cardRoot) {
    const QString settings = TestRootFolder() + QStringLiteral("/program/option.ini");
    WriteTestFile(settings,
                  "[SERVER]\nhttp=" + baseUrl.toUtf8() + "\n[CARD]\nextraRoots=" + cardRoot.toUtf8() + "\n");
    SetSettingsFilePathForTesting(settings);
}
