#include "gui_test_support.h"

#include <QAbstractButton>
#include <QApplication>

CMessageBoxAnswerer::CMessageBoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer) {
    connect(&m_timer, &QTimer::timeout, this, &CMessageBoxAnswerer::Look);
    m_timer.start(10);
}

void CMessageBoxAnswerer::Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    texts << box->text();
    if (QAbstractButton* button = box->button(m_answer))
        button->click();
    else
        box->reject();
}
