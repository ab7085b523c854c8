#include "ui/caption_fit.h"

#include "ui/self_p_static.h"
#include "ui/status_line.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextBoundaryFinder>

namespace {

const char* const kOtherCaptionsProperty = "otherCaptions";

// Grown controls keep this many pixels from their neighbours and from their page's edge.
constexpr int kGap = 4;

constexpr int kTitleBarFurniture = 120;

// Where a push button draws its caption: inside its frame and its margins.
QRect PushButtonCaptionArea(const QPushButton* button) {
    const QStyle* style = button->style();
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    return button->contentsRect().adjusted(frame + margin / 2, frame, -frame - (margin - margin / 2), -frame);
}

// Where a control draws its caption, in its own coordinates.
QRect CaptionArea(const QWidget* control) {
    if (const auto* title = qobject_cast<const CDrawnLabel*>(control))
        return title->TextRect();
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        const int margin = label->margin();
        const int side = margin + qMax(label->indent(), 0);
        return label->contentsRect().adjusted(side, margin, -side, -margin);
    }
    if (const auto* box = qobject_cast<const QCheckBox*>(control)) {
        const QStyle* style = box->style();
        const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                              style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
        return box->contentsRect().adjusted(indicator, 0, 0, 0);
    }
    if (const auto* button = qobject_cast<const QPushButton*>(control))
        return PushButtonCaptionArea(button);
    return control->contentsRect();
}

// Whether the control breaks its caption into lines.
bool Wraps(const QWidget* control) {
    if (qobject_cast<const CDrawnLabel*>(control) || qobject_cast<const CWrapButton*>(control))
        return true;
    const auto* label = qobject_cast<const QLabel*>(control);
    return label && label->wordWrap();
}

QFont CaptionFontOf(const QWidget* control) {
    if (const auto* title = qobject_cast<const CDrawnLabel*>(control))
        return title->DrawingFont();
    return control->font();
}

void SetCaptionFont(QWidget* control, const QFont& font) {
    if (auto* title = qobject_cast<CDrawnLabel*>(control))
        title->m_font = font;
    else
        control->setFont(font);
    control->update();
}

QString CaptionOf(const QWidget* control) {
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    return QString();
}

QStringList CaptionsOf(const QWidget* control) {
    QStringList captions = control->property(kOtherCaptionsProperty).toStringList();
    captions << CaptionOf(control);
    captions.removeAll(QString());
    return captions;
}

bool TextFits(const QFont& font, const QRect& area, const QString& text, bool wraps) {
    const QFontMetrics metrics(font);
    if (!wraps)
        return metrics.horizontalAdvance(text) <= area.width() &&
               metrics.ascent() + metrics.descent() <= area.height();
    if (WidestWord(metrics, text) > area.width())
        return false;
    const QRect needed = metrics.boundingRect(QRect(0, 0, area.width(), 100000), Qt::TextWordWrap, text);
    return needed.height() <= area.height();
}

// Whether every caption fits the control in its present font and size.
bool AllFit(const QWidget* control, const QStringList& captions) {
    const QRect area = CaptionArea(control);
    const QFont font = CaptionFontOf(control);
    const bool wraps = Wraps(control);
    const auto* label = qobject_cast<const QLabel*>(control);
    for (const QString& caption : captions) {
        // A label lays out its own wrapped text, a little differently from the plain font metrics.
        if (wraps && label && caption == label->text() && !qobject_cast<const CDrawnLabel*>(label)) {
            if (WidestWord(QFontMetrics(font), caption) > area.width() ||
                label->heightForWidth(label->width()) > label->height())
                return false;
        } else if (!TextFits(font, area, caption, wraps)) {
            return false;
        }
    }
    return true;
}

// The pixels the widest caption lacks on one line.
int MissingWidth(const QWidget* control, const QStringList& captions) {
    const QFontMetrics metrics(CaptionFontOf(control));
    int widest = 0;
    for (const QString& caption : captions)
        widest = qMax(widest, metrics.horizontalAdvance(caption));
    return qMax(0, widest - CaptionArea(control).width());
}

// The free pixels on the left and the right of control, up to the nearest shown sibling beside it in the
// same rows, or the parent's edge.
QPair<int, int> FreeRoomBeside(const QWidget* control) {
    const QWidget* parent = control->parentWidget();
    const QRect place = control->geometry();
    int leftLimit = kGap;
    int rightLimit = parent->width() - kGap;
    for (const QObject* object : parent->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(object);
        if (!sibling || sibling == control || sibling->isWindow() || sibling->isHidden())
            continue;
        const QRect other = sibling->geometry();
        if (other.bottom() < place.top() || other.top() > place.bottom() || other.intersects(place))
            continue;
        if (other.left() > place.right())
            rightLimit = qMin(rightLimit, other.left() - kGap);
        else
            leftLimit = qMax(leftLimit, other.right() + 1 + kGap);
    }
    return {qMax(0, place.left() - leftLimit), qMax(0, rightLimit - (place.right() + 1))};
}

// The side a control grows to: away from the edge its text keeps to.
Qt::Alignment GrowthSide(const QWidget* control) {
    if (qobject_cast<const QPushButton*>(control) || qobject_cast<const CDrawnLabel*>(control))
        return Qt::AlignHCenter;
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->alignment() & Qt::AlignRight)
            return Qt::AlignLeft;
        if (label->alignment() & Qt::AlignHCenter)
            return Qt::AlignHCenter;
    }
    return Qt::AlignRight;
}

void GrowIntoFreeRoom(QWidget* control, int missing) {
    const auto [freeLeft, freeRight] = FreeRoomBeside(control);
    int toLeft = 0;
    int toRight = 0;
    switch (GrowthSide(control)) {
    case Qt::AlignLeft:
        toLeft = qMin(missing, freeLeft);
        break;
    case Qt::AlignRight:
        toRight = qMin(missing, freeRight);
        break;
    default: {
        const int each = qMin((missing + 1) / 2, qMin(freeLeft, freeRight));
        toLeft = each;
        toRight = each;
    }
    }
    control->setGeometry(control->geometry().adjusted(-toLeft, 0, toRight, 0));
}

// The font one pixel size smaller, counted from what the font shows at now.
QFont OneSizeSmaller(const QFont& font) {
    QFont smaller = font;
    smaller.setPixelSize(QFontInfo(font).pixelSize() - 1);
    return smaller;
}

// A label of plain text, which may be told to wrap its words.
QLabel* PlainLabel(QWidget* control) {
    if (qobject_cast<CDrawnLabel*>(control))
        return nullptr;
    return qobject_cast<QLabel*>(control);
}

// Whether the captions fit in the control's present font, letting a plain label wrap its words where one line
// does not do.
bool FitsWithWrapping(QWidget* control, const QStringList& captions) {
    if (AllFit(control, captions))
        return true;
    QLabel* label = PlainLabel(control);
    if (!label || label->wordWrap())
        return false;
    label->setWordWrap(true);
    if (AllFit(control, captions))
        return true;
    label->setWordWrap(false);
    return false;
}

void FitCaption(QWidget* control) {
    const QStringList captions = CaptionsOf(control);
    if (captions.isEmpty() || AllFit(control, captions))
        return;
    if (const int missing = MissingWidth(control, captions); missing > 0)
        GrowIntoFreeRoom(control, missing);
    while (!FitsWithWrapping(control, captions) &&
           QFontInfo(CaptionFontOf(control)).pixelSize() > kSmallestCaptionPixels)
        SetCaptionFont(control, OneSizeSmaller(CaptionFontOf(control)));
}

bool HasCaption(const QWidget* control) {
    // The status line fits its own messages as they come.
    if (qobject_cast<const CStatusLine*>(control))
        return false;
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->pixmap().isNull();
    return qobject_cast<const QPushButton*>(control) || qobject_cast<const QCheckBox*>(control);
}

} // namespace

int WidestWord(const QFontMetrics& metrics, const QString& text) {
    // Words as the text's script breaks lines: at blanks in most, between characters in Chinese and Japanese.
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    int widest = 0;
    qsizetype start = 0;
    for (qsizetype end = breaks.toNextBoundary(); end > 0; end = breaks.toNextBoundary()) {
        widest = qMax(widest, metrics.horizontalAdvance(text.mid(start, end - start).trimmed()));
        start = end;
    }
    return widest;
}

void FitCaptions(QWidget* owner) {
    for (QObject* object : owner->children()) {
        auto* control = qobject_cast<QWidget*>(object);
        if (control && !control->isWindow() && HasCaption(control))
            FitCaption(control);
    }
}

void SetOtherCaptions(QWidget* control, const QStringList& captions) {
    control->setProperty(kOtherCaptionsProperty, captions);
}

CWrapButton::CWrapButton(QWidget* parent) : QPushButton(parent) {}

void CWrapButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(PushButtonCaptionArea(this), Qt::AlignCenter | Qt::TextWordWrap, caption);
}

int WidthForTitle(const QString& title) {
    return QFontMetrics(QApplication::font()).horizontalAdvance(title) + kTitleBarFurniture;
}

void FitWindowToTitle(QWidget* window) {
    const int needed = WidthForTitle(window->windowTitle());
    if (needed <= window->width())
        return;
    if (window->minimumWidth() == window->maximumWidth())
        window->setFixedWidth(needed);
    else
        window->setMinimumWidth(needed);
}
