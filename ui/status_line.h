#pragma once

#include <QLabel>
#include <QString>

// The status line at the top of a page: the label "Status" and the blank after it in large bold white, then
// the current message in small light grey, on a dark band of its own. A new message replaces everything after
// the label and its blank, and shows at once.
class CStatusLine : public QLabel {
    Q_OBJECT
public:
    explicit CStatusLine(QWidget* parent = nullptr);

    // Sets the whole text: the first characters (the UI text of "status" and one more) become the label,
    // the rest the message.
    void SetWholeText(const QString& text);
    // Replaces the message and repaints at once.
    void ShowMessage(const QString& message);

    QString Label() const { return m_label; }
    QString Message() const { return m_message; }
    // The text as the user reads it: label and message.
    QString PlainText() const { return m_label + m_message; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Render();
    // Whether the line shows the whole of html in its present size.
    bool Fits(const QString& html) const;

    QString m_label;
    QString m_message;
};
