#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Answers every message box that comes up while it lives, with one button, and keeps the texts in order.
class CMessageBoxAnswerer : public QObject {
public:
    explicit CMessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);

    void SetAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    QStringList texts;

private:
    void Look();

    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};
