#include "gui_test_support.h"
#include "support/test_support.h"

#include "core/globals.h"
#include "core/session.h"
#include "core/ui_strings.h"
#include "ui/caption_fit.h"
#include "ui/expert_page.h"
#include "ui/location_dialog.h"
#include "ui/lumo_button.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/self_p_static.h"
#include "ui/status_line.h"
#include "ui/version_manage_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextDocument>

// Every caption of the window, its pages, its dialogs and its message boxes is shown whole in every language
// the program ships, at the default font size and at one and a half times it. What is measured here is what
// the platform draws: the text's width in the control's font against the room the control gives its text.
namespace {

// The numbers are widths unless the caller appends a note saying that they are heights.
QString Describe(const QWidget* control, const QString& text, int needed, int room) {
    return QStringLiteral("%1 \"%2\": needs %3 px, has %4")
        .arg(QLatin1String(control->metaObject()->className()), text)
        .arg(needed)
        .arg(room);
}

// A text drawn wrapped into area: every word fits its width and all lines fit its height.
QString WrappedProblem(const QWidget* control, const QFont& font, const QRect& area, const QString& text,
                       int flags) {
    const QFontMetrics metrics(font);
    // Word wrap breaks lines only between words, so a single word wider than the area would stick
    // out however much height is left. That is why it is checked before the height.
    const int widest = WidestWord(metrics, text);
    if (widest > area.width())
        return Describe(control, text, widest, area.width());
    // The text is laid out at the real width but with almost unlimited height, so the result is
    // the height it wants. Three lines of 15 px want 45 px and are reported in an area 40 px high.
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, area.width(), 100000), flags | Qt::TextWordWrap, text);
    if (needed.height() > area.height())
        return Describe(control, text, needed.height(), area.height()) + QStringLiteral(" (height)");
    return QString();
}

// One line of text in a room of the given width and height.
QString LineProblem(const QWidget* control, const QFont& font, int width, int height, const QString& text) {
    const QFontMetrics metrics(font);
    const int needed = metrics.horizontalAdvance(text);
    if (needed > width)
        return Describe(control, text, needed, width);
    // A single line needs ascent plus descent; the leading only separates lines and is left out.
    // Width is checked first, so a caption gives at most one report.
    if (metrics.ascent() + metrics.descent() > height)
        return Describe(control, text, metrics.ascent() + metrics.descent(), height) +
               QStringLiteral(" (height)");
    return QString();
}

QString LabelProblem(const QLabel* label) {
    if (const auto* title = qobject_cast<const CDrawnLabel*>(label))
        return WrappedProblem(title, title->DrawingFont(), title->TextRect(), title->text(),
                              Qt::AlignHCenter);
    if (const auto* status = qobject_cast<const CStatusLine*>(label)) {
        QTextDocument document;
        document.setDefaultFont(status->font());
        document.setDocumentMargin(0);
        document.setHtml(status->text());
        const QRect room = status->contentsRect();
        document.setTextWidth(room.width());
        if (document.idealWidth() > room.width() || document.size().height() > room.height())
            return Describe(status, status->PlainText(), int(document.idealWidth()), room.width());
        return QString();
    }
    const int margin = label->margin() + qMax(label->indent(), 0);
    const QRect room = label->contentsRect().adjusted(margin, label->margin(), -margin, -label->margin());
    if (label->wordWrap()) {
        // The label lays wrapped text out itself; its height for its width is what it draws.
        if (const int widest = WidestWord(QFontMetrics(label->font()), label->text()); widest > room.width())
            return Describe(label, label->text(), widest, room.width());
        if (label->heightForWidth(label->width()) > label->height())
            return Describe(label, label->text(), label->heightForWidth(label->width()), label->height()) +
                   QStringLiteral(" (height)");
        return QString();
    }
    return LineProblem(label, label->font(), room.width(), room.height(), label->text());
}

QString ButtonProblem(const QAbstractButton* button) {
    if (const auto* navigation = qobject_cast<const CNavigationButton*>(button)) {
        const QFont font = navigation->CaptionFont();
        return LineProblem(navigation, font, navigation->width(), QFontMetrics(font).height(),
                           button->text());
    }
    const QStyle* style = button->style();
    const QRect room = button->contentsRect();
    if (qobject_cast<const QCheckBox*>(button)) {
        const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                              style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
        return LineProblem(button, button->font(), room.width() - indicator, room.height(), button->text());
    }
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    if (qobject_cast<const CWrapButton*>(button))
        return WrappedProblem(button, button->font(), room.adjusted(frame, frame, -frame - margin, -frame),
                              button->text(), Qt::AlignCenter);
    return LineProblem(button, button->font(), room.width() - margin - 2 * frame, room.height() - 2 * frame,
                       button->text());
}

QStringList HeaderProblems(const QHeaderView* header) {
    QStringList problems;
    const QFontMetrics metrics(header->font());
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // For example, with a section of 120 px, a margin of 4 and an indicator of 16, the first
    // column keeps 120 - 8 - 24 = 88 px and the others keep 112 px.
    const int tickBox = header->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, header) + 8;
    for (int section = 0; section < header->count(); ++section) {
        const QString text = header->model()->headerData(section, Qt::Horizontal).toString();
        // The first column's caption stands beside the tick box that ticks every row.
        const int room = header->sectionSize(section) - 2 * margin - (section == 0 ? tickBox : 0);
        if (metrics.horizontalAdvance(text) > room)
            problems << Describe(header, text, metrics.horizontalAdvance(text), room);
    }
    return problems;
}

// Every caption below root that the platform would cut, one line each.
QStringList CutCaptions(const QWidget* root) {
    QStringList problems;
    // findChildren returns only what lies below root, so root is added by hand. Labels and buttons
    // are measured whether they are visible or not, which brings in pages that are not in front.
    QList<const QWidget*> controls{root};
    for (const QWidget* child : root->findChildren<QWidget*>())
        controls << child;
    for (const QWidget* control : controls) {
        QString problem;
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            // A label that shows a picture has no caption to cut.
            if (!label->text().isEmpty() && label->pixmap().isNull())
                problem = LabelProblem(label);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
            if (!button->text().isEmpty())
                problem = ButtonProblem(button);
        } else if (const auto* header = qobject_cast<const QHeaderView*>(control)) {
            if (header->orientation() == Qt::Horizontal && !header->isHidden())
                problems << HeaderProblems(header);
        }
        if (!problem.isEmpty())
            problems << problem;
    }
    return problems;
}

// The window manager puts the title in the frame with the window's icon and its buttons beside it.
constexpr int kTitleBarFurniture = 120;

QString TitleProblem(const QWidget* window) {
    // The title is not drawn by a control of the window, so the application font stands in for the
    // frame's. A title 200 px wide needs a window of at least 320 px.
    const int needed =
        QFontMetrics(QApplication::font()).horizontalAdvance(window->windowTitle()) + kTitleBarFurniture;
    if (needed > window->width())
        return Describe(window, window->windowTitle(), needed, window->width()) + QStringLiteral(" (title)");
    return QString();
}

// English comes from the strings built into the program, every other code from the language folder
// fixed when the test is compiled.
QString StringFile(const QString& code) {
    return code == QLatin1String("en") ? BuiltinStringsResource()
                                       : QStringLiteral(ZELKA_LANGUAGE_DIR "/%1.xml").arg(code);
}

} // namespace

class TestTextFit : public QObject {
    Q_OBJECT

private:
    // Taken once, before a test changes the application font. Scaling the current font instead
    // would add up from row to row: 10 points, then 15, then 22.5.
    QFont m_defaultFont;

    // Loads the strings of code and makes the application font scale times the default size.
    void UseLanguageAndFont(const QString& code, double scale) {
        QVERIFY(LoadStringTable(StringFile(code)));
        g_uiLang = code;
        QFont font = m_defaultFont;
        font.setPointSizeF(m_defaultFont.pointSizeF() * scale);
        QApplication::setFont(font);
    }

private slots:
    void initTestCase() { m_defaultFont = QApplication::font(); }

    // Qt Test runs this after each row, failed ones included, so no row inherits the language,
    // font or stop request of the one before.
    void cleanup() {
        QApplication::setFont(m_defaultFont);
        QVERIFY(LoadStringTable(BuiltinStringsResource()));
        g_uiLang = QStringLiteral("en");
        g_stopRequested = 0;
    }

    void everyCaptionFits_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("scale");
        // English is put in by hand because it is built in. The other codes are file names without
        // their last four characters, so de.xml gives de and the rows \"de at 1.0x\" and \"de at
        // 1.5x\".
        QStringList codes{QStringLiteral("en")};
        for (const QString& file :
             QDir(QStringLiteral(ZELKA_LANGUAGE_DIR)).entryList({QStringLiteral("*.xml")}))
            codes << file.chopped(4);
        // Without this, an empty or wrong language folder would leave only English tested and the
        // test would still pass.
        QVERIFY(codes.size() > 1);
        for (const QString& code : codes) {
            for (double scale : {1.0, 1.5})
                QTest::addRow("%s at %.1fx", qPrintable(code), scale) << code << scale;
        }
    }

    void everyCaptionFits() {
        QFETCH(QString, code);
        QFETCH(double, scale);
        UseLanguageAndFont(code, scale);
        QStringList problems;

        CSession session;
        CMainWindow window(session);
        window.show();
        problems << CutCaptions(&window);
        // The status lines show long messages whole too.
        for (CStatusLine* status : window.findChildren<CStatusLine*>()) {
            for (const char* key : {"taskforceclosed", "sdpathnotvalid", "downloadresumed"}) {
                status->ShowMessage(LookupText(key).arg(QStringLiteral("123.4 MB")));
                problems << LabelProblem(status);
            }
        }
        // The buttons that change their caption with the task show each of their captions whole.
        auto* expertPage = qobject_cast<CExpertPage*>(window.Page(CMainWindow::kExpertPage));
        auto* versionsPage = qobject_cast<CVersionPage*>(window.Page(CMainWindow::kVersionsPage));
        QVERIFY(expertPage && versionsPage);
        const QList<QPair<QPushButton*, QStringList>> changingCaptions{
            {expertPage->ActionButton(), {"updatingselectedproject", "end", "continue"}},
            {versionsPage->ActionButton(), {"delselectedproject", "end"}}};
        for (const auto& [button, keys] : changingCaptions) {
            for (const QString& key : keys) {
                button->setText(LookupText(key));
                if (const QString problem = ButtonProblem(button); !problem.isEmpty())
                    problems << problem;
            }
        }

        CCardLocationDialog location(&window);
        location.show();
        problems << CutCaptions(&location) << TitleProblem(&location);

        // A message box is at least as wide as its title, whatever its text.
        for (const char* key : {"idok", "douquit", "spacenotenough"}) {
            std::unique_ptr<QMessageBox> box =
                MakeMessageBox(&window, QMessageBox::Information, LookupText(key), QMessageBox::Ok);
            box->show();
            problems << CutCaptions(box.get()) << TitleProblem(box.get());
        }
        problems.removeAll(QString());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

// QTEST_MAIN creates the QApplication before the test object, which fonts and widgets depend on.
QTEST_MAIN(TestTextFit)
#include "test_text_fit.moc"
