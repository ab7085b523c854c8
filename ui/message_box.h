#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

class QWidget;

// Every message the program shows goes through these: an information box with OK, and a question with
// Yes and No. The caption is the program's name.
void ShowInfoMessage(QWidget* parent, const QString& text);
bool AskYesNo(QWidget* parent, const QString& text);

// The box both of them show, not yet shown.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                            QMessageBox::StandardButtons buttons);
