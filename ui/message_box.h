#pragma once

#include <QString>

class QWidget;

// Every message the program shows goes through these: an information box with OK, and a question with
// Yes and No. The caption is the program's name.
void ShowInfoMessage(QWidget* parent, const QString& text);
bool AskYesNo(QWidget* parent, const QString& text);
