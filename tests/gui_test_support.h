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

// Answers the card location dialog whenever it comes up while it lives: with the path given, or with Cancel
// when none is given. Counts how often the dialog asked.
class CLocationAnswerer : public QObject {
public:
    explicit CLocationAnswerer(const QString& path = QString());

    int asked = 0;

private:
    void Look();

    QString m_path;
    QTimer m_timer;
};

// Points the program at the server at baseUrl through a settings file of the test's own, in which cardRoot
// counts as a card root.
void UseServerAndCard(const QString& baseUrl, const QString& cardRoot);
