#include "ui/status_line.h"

#include "core/ui_strings.h"
#include "ui/status_colours.h"

#include <QPalette>
#include <QTextDocument>

namespace {

// The label at 16 points in bold white, the message at 10 points in light grey (5.9:1 on the band). A message
// too long for the line is drawn smaller, step by step, and at the last step breaks into lines.
struct CTextSizes {
    int labelPoints;
    int messagePoints;
    bool messageWraps;
};
constexpr CTextSizes kTextSizes[] = {{16, 10, false}, {14, 9, false}, {12, 8, false}, {12, 8, true}};

QString Span(const QString& style, const QString& text) {
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text.toHtmlEscaped());
}

QString Html(const QString& label, const QString& message, const CTextSizes& sizes) {
    const QString labelStyle =
        QStringLiteral("font-size:%1pt; font-weight:bold; color:#ffffff; white-space:pre")
            .arg(sizes.labelPoints);
    const QString messageStyle =
        QStringLiteral("font-size:%1pt; color:#b4b4b4; white-space:%2")
            .arg(sizes.messagePoints)
            .arg(sizes.messageWraps ? QStringLiteral("normal") : QStringLiteral("pre"));
    return Span(labelStyle, label) + Span(messageStyle, message);
}

} // namespace

CStatusLine::CStatusLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    // Its own dark band, on whatever page it stands.
    QPalette band = palette();
    band.setColor(QPalette::Window, kStatusBandColour);
    setPalette(band);
    setAutoFillBackground(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void CStatusLine::SetWholeText(const QString& text) {
    const qsizetype labelLength = LookupText("status").size() + 1;
    m_label = text.left(labelLength);
    m_message = text.mid(labelLength);
    Render();
}

void CStatusLine::ShowMessage(const QString& message) {
    m_message = message;
    Render();
    repaint();
}

bool CStatusLine::Fits(const QString& html) const {
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    document.setHtml(html);
    const QRect room = contentsRect();
    document.setTextWidth(room.width());
    return document.idealWidth() <= room.width() && document.size().height() <= room.height();
}

void CStatusLine::Render() {
    QString html;
    for (const CTextSizes& sizes : kTextSizes) {
        html = Html(m_label, m_message, sizes);
        if (Fits(html))
            break;
    }
    setText(html);
}

void CStatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Render();
}
