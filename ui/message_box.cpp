#include "ui/message_box.h"

#include <QMessageBox>

namespace {

QString ProgramCaption() {
    return QStringLiteral("Zelka Update Utility");
}

} // namespace

void ShowInfoMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, ProgramCaption(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool AskYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, ProgramCaption(), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    return box.exec() == QMessageBox::Yes;
}
