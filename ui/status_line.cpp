#include "ui/status_line.h"

#include "core/ui_strings.h"
#include "ui/status_colours.h"

#include <QPalette>

namespace {

// The label at 16 points in bold white, the message at 10 points in light grey (5.9:1 on the band).
const char* const kLabelStyle = "font-size:16pt; font-weight:bold; color:#ffffff; white-space:pre";
const char* const kMessageStyle = "font-size:10pt; color:#b4b4b4; white-space:pre";

QString Span(const char* style, const QString& text) {
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(QLatin1String(style), text.toHtmlEscaped());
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

void CStatusLine::Render() {
    setText(Span(kLabelStyle, m_label) + Span(kMessageStyle, m_message));
}
