#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

class QPushButton;
class QWidget;

// Every message the program shows goes through these: an information box with OK, and a question with
// Yes and No. The caption is the program's name.
void ShowInfoMessage(QWidget* parent, const QString& text);
bool AskYesNo(QWidget* parent, const QString& text);

// The box both of them show, not yet shown.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                            QMessageBox::StandardButtons buttons);

// Adds a button beside the box's own that does not close it: pressed runs on each press while the box stays
// open (for work whose outcome the box then shows).
QPushButton* AddActionButton(QMessageBox& box, const QString& caption, std::function<void()> pressed);

// While the box waits for such work, none of its buttons answers and it does not close.
void SetMessageBoxWaiting(QMessageBox& box, bool waiting);
