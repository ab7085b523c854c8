#include <QApplication>

#include "support/test_support.h"

#include "core/globals.h"
#include "ui/combo_completion.h"
#include "ui/fonts.h"
#include "ui/lumo_button.h"
#include "ui/page_layout.h"
#include "ui/self_p_static.h"
#include "ui/status_colours.h"
#include "ui/status_line.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QImage>
#include <QLineEdit>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// How many pixels of the image lie in rows [top, bottom) and are close to colour.
int PixelsNear(const QImage& image, const QColor& colour, int top, int bottom) {
    // The rows must lie within the image, as nothing here clips them. The tolerance is applied to
    // each channel apart and excludes 40 itself: a red of 216 counts as near 255 (difference 39),
    // 215 does not. It lets in the slightly blended pixels at the edges of smoothed text.
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) < 40 && qAbs(pixel.green() - colour.green()) < 40 &&
                qAbs(pixel.blue() - colour.blue()) < 40)
                ++count;
        }
    }
    return count;
}

// The contrast ratio of two colours as the accessibility guidelines define it: (L1 + 0.05) / (L2 + 0.05) of
// their relative luminances, the lighter one above.
double ContrastRatio(const QColor& first, const QColor& second) {
    // Each channel is turned from its stored sRGB value into linear light before the weighted sum;
    // the weights add up to 1, so white has luminance 1 and black 0. White on black therefore
    // gives 1.05 / 0.05 = 21, the largest ratio there is.
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    // Sorting the two first makes the result independent of the argument order and at least 1, so
    // callers need not know which colour is the lighter.
    const double lighter = std::max(luminance(first), luminance(second));
    const double darker = std::min(luminance(first), luminance(second));
    return (lighter + 0.05) / (darker + 0.05);
}

} // namespace

class TestControls : public QObject {
    Q_OBJECT

private slots:
    // Every status colour reads at 4.5:1 or more on its background; the status line draws its own band, so
    // its white label never stands on a light page.
    void statusColoursAreReadable_data() {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        const QColor white(0xff, 0xff, 0xff);
        QTest::newRow("waiting") << kStatusWaitingColour << white;
        QTest::newRow("at work") << kStatusWorkingColour << white;
        QTest::newRow("done") << kStatusDoneColour << white;
        QTest::newRow("failed") << kStatusFailedColour << white;
        QTest::newRow("status label") << white << kStatusBandColour;
        QTest::newRow("status message") << QColor(0xb4, 0xb4, 0xb4) << kStatusBandColour;
    }
    void statusColoursAreReadable() {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        // The ratio is passed as the failure message, so a colour that is too pale is reported
        // with its actual number.
        QVERIFY2(ContrastRatio(text, background) >= 4.5,
                 qPrintable(QString::number(ContrastRatio(text, background))));
    }
    void statusLineDrawsItsBand() {
        // The page is filled white and the line covers all of it, so pixels of the band colour can
        // come only from the line itself. Without its own background the line would let the white
        // through.
        QWidget page;
        QPalette white = page.palette();
        white.setColor(QPalette::Window, Qt::white);
        page.setPalette(white);
        page.setAutoFillBackground(true);
        page.resize(300, 40);
        CStatusLine line(&page);
        line.setGeometry(0, 0, 300, 40);
        line.SetWholeText(QStringLiteral("Status ready"));
        const QImage image = page.grab().toImage();
        // More than half is enough, because the label's letters cover part of the band: at one
        // image pixel per widget pixel that is over 6000 of the 12000.
        QVERIFY(PixelsNear(image, kStatusBandColour, 0, image.height()) > image.width() * image.height() / 2);
    }

    void buttonWithoutImagesDrawsItsCaptionAtTheFoot() {
        QWidget parent;
        parent.setStyleSheet(QStringLiteral("background: white"));
        parent.resize(132, 81);
        CNavigationButton button(&parent);
        button.setGeometry(0, 0, 132, 81);
        button.setText(QStringLiteral("Home"));
        button.SetTextColour(Qt::red);
        parent.show();
        const QImage image = parent.grab().toImage();
        QCOMPARE(PixelsNear(image, Qt::red, 0, 45), 0);
        QVERIFY(PixelsNear(image, Qt::red, 45, 81) > 10);
        // Nothing but the caption: the rest stays the parent's background.
        QCOMPARE(PixelsNear(image, Qt::white, 0, 45), 132 * 45);
    }

    void buttonShowsThePressedImageWhileHeld() {
        QWidget parent;
        CNavigationButton button(&parent);
        button.setGeometry(0, 0, 132, 81);
        button.SetImages(141, 142);
        int clicks = 0;
        connect(&button, &QAbstractButton::clicked, this, [&] { ++clicks; });
        parent.show();
        const QImage normal = button.grab().toImage();

        QTest::mousePress(&button, Qt::LeftButton);
        QCOMPARE(button.CurrentImageId(), 142);
        QVERIFY(button.grab().toImage() != normal);
        QCOMPARE(clicks, 0);

        QTest::mouseRelease(&button, Qt::LeftButton);
        QCOMPARE(button.CurrentImageId(), 141);
        QCOMPARE(button.grab().toImage(), normal);
        QCOMPARE(clicks, 1);

        // Held down by the keyboard it looks pressed as well.
        button.setFocus();
        QTest::keyPress(&button, Qt::Key_Space);
        QCOMPARE(button.CurrentImageId(), 142);
        QTest::keyRelease(&button, Qt::Key_Space);
        QCOMPARE(button.CurrentImageId(), 141);
        QCOMPARE(clicks, 2);
    }

    void everyBitmapIsThere_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QSize>("size");
        QTest::newRow("band") << 130 << QSize(898, 81);
        // The ids have gaps, so they are listed rather than counted through; addRow puts the id in
        // the row's name, which tells which bitmap failed.
        for (int id : {141, 142, 143, 144, 145, 146, 171, 172, 180, 181, 185, 193, 200})
            QTest::addRow("button %d", id) << id << QSize(132, 81);
        QTest::newRow("title") << 199 << QSize(287, 32);
    }
    // Each at its design size, and at twice that for a screen of a higher pixel ratio (a scale factor of 1.5
    // takes the double size too, drawn smaller).
    void everyBitmapIsThere() {
        QFETCH(int, id);
        QFETCH(QSize, size);
        QCOMPARE(QImage(BitmapResource(id)).size(), size);
        QCOMPARE(QImage(BitmapResource(id, 1.5)).size(), size * 2);
        QCOMPARE(QImage(BitmapResource(id, 2.0)).size(), size * 2);
    }

    void ellipsisLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("lastElided");
        const QString longText =
            QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
        // The expected counts agree with 22 pixels a line: 50 / 22 gives 2 whole lines, 66 / 22
        // gives 3, and 21 / 22 gives none.
        QTest::newRow("50 pixels: two lines") << longText << 50 << 2 << true;
        QTest::newRow("66 pixels: three lines") << longText << 66 << 3 << true;
        QTest::newRow("short text: one line") << QStringLiteral("one two") << 50 << 1 << false;
        QTest::newRow("lower than a line: nothing") << longText << 21 << 0 << false;
    }
    void ellipsisLines() {
        QFETCH(QString, text);
        QFETCH(int, height);
        QFETCH(int, lines);
        QFETCH(bool, lastElided);
        const QFont font;
        const QStringList shown = BreakIntoEllipsisLines(text, font, 120, height);
        QCOMPARE(shown.size(), lines);
        for (const QString& line : shown)
            QVERIFY2(QFontMetrics(font).horizontalAdvance(line) <= 120, qPrintable(line));
        // With no lines, last() would be called on an empty list, which is not allowed.
        if (lines > 0)
            QCOMPARE(shown.last().endsWith(QChar(0x2026)), lastElided);
        // Every line but the last is a whole piece of the text, in order.
        QString rest = text;
        // The last line is left out because it may end in the ellipsis, which is not in the text.
        // Written as i + 1 < size, the loop also ends at once for an empty list.
        for (int i = 0; i + 1 < shown.size(); ++i) {
            QVERIFY(rest.trimmed().startsWith(shown.at(i)));
            // Takes the checked piece off the front; trimming then drops the space at which the
            // line was broken, so a skipped or repeated word makes the next startsWith fail.
            rest = rest.trimmed().mid(shown.at(i).size());
        }
    }

    void ellipsisModeShowsAmpersandAsItIs() {
        CDrawnLabel label;
        label.resize(200, 50);
        label.setText(QStringLiteral("R&D"));
        label.m_ellipsisLines = true;
        QCOMPARE(label.EllipsisModeLines(), QStringList{QStringLiteral("R&D")});
    }

    void proportionalScaling_data() {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QSize>("previous");
        QTest::addColumn<QSize>("next");
        QTest::addColumn<QRect>("scaled");
        // The first navigation button, from the window's design size to its 1200 x 600 client area: each
        // edge is scaled and truncated on its own.
        QTest::newRow("navigation button") << DialogUnitRect(4, 0, 63, 58) << DialogUnitSize(581, 334)
                                           << QSize(1200, 600) << QRect(8, 0, 129, 104);
        QTest::newRow("same size") << QRect(3, 4, 5, 6) << QSize(10, 10) << QSize(10, 10)
                                   << QRect(3, 4, 5, 6);
        // Shows why edges and not sizes are scaled: left 3 becomes 1 and right 10 becomes 5, a
        // width of 4, whereas half of the width 7 would truncate to 3. Likewise top 5 and bottom
        // 14 become 2 and 7, a height of 5.
        QTest::newRow("halving") << QRect(3, 5, 7, 9) << QSize(100, 100) << QSize(50, 50)
                                 << QRect(1, 2, 4, 5);
    }
    void proportionalScaling() {
        QFETCH(QRect, rect);
        QFETCH(QSize, previous);
        QFETCH(QSize, next);
        QFETCH(QRect, scaled);
        QCOMPARE(CProportionalLayout::ScaleRect(rect, previous, next), scaled);
    }

    void proportionalLayoutMovesChildrenAndRemembers() {
        QWidget owner;
        owner.resize(100, 100);
        // The owner deletes the child as its parent, so the test does not.
        auto* child = new QWidget(&owner);
        child->setGeometry(10, 20, 30, 40);
        CProportionalLayout layout;
        layout.Remember(owner.size());
        layout.Resize(&owner, QSize(200, 50));
        QCOMPARE(child->geometry(), QRect(20, 10, 60, 20));
        // Going back gives the first geometry only if the layout took 200 x 50 as the new starting
        // size; measured from 100 x 100 again, the child would stay at (20, 10, 60, 20).
        layout.Resize(&owner, QSize(100, 100));
        QCOMPARE(child->geometry(), QRect(10, 20, 30, 40));
    }

    // Japanese and Korean text is drawn with a face of that language, whichever CJK faces the machine has
    // besides (a Chinese face draws the shared characters in Chinese forms); Latin letters keep the
    // application font's own face, and Chinese keeps the Chinese UI face. Both the application font, which
    // every widget draws with, and the owner-drawn headings are checked, by the faces that lay the text out.
    void uiLanguageTextIsDrawnWithThatLanguagesFace_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("face");
        QTest::newRow("Japanese") << QStringLiteral("jp") << QString::fromUtf8("直してください")
                                  << QStringLiteral("Noto Sans CJK JP");
        QTest::newRow("Korean") << QStringLiteral("kr") << QString::fromUtf8("업데이트 直")
                                << QStringLiteral("Noto Sans CJK KR");
        QTest::newRow("Chinese") << QStringLiteral("cn") << QString::fromUtf8("直接更新")
                                 << QStringLiteral("WenQuanYi Micro Hei");
    }

    void uiLanguageTextIsDrawnWithThatLanguagesFace() {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QFETCH(QString, face);
        const QStringList installed = QFontDatabase::families();
        for (const QString& needed :
             {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("WenQuanYi Micro Hei")}) {
            if (!installed.contains(needed))
                QSKIP(qPrintable(
                    QStringLiteral("The face %1 is not installed (fonts-noto-cjk, fonts-wqy-microhei).")
                        .arg(needed)));
        }
        // Qt keeps the fallback faces of a script with the first font of a face and size that it made, as
        // start-up does once; each case here stands for a start-up of its own, so each has a size of its own.
        static int pixelSize = 30;
        const QFont defaultFont = QApplication::font();
        QFont startFont = defaultFont;
        startFont.setPixelSize(++pixelSize);
        QApplication::setFont(startFont);
        const QString latinFace = QFontInfo(startFont).family();
        g_uiLang = code;
        UseFacesOfUiLanguage();
        const QFont applicationFont = QApplication::font();
        const QFont headingFont = PageHeadingFont();
        QApplication::setFont(defaultFont);
        g_uiLang = QStringLiteral("en");

        const auto facesDrawing = [&text](const QFont& font) {
            QTextLayout layout(QStringLiteral("Abc ") + text, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            QStringList faces;
            for (const QGlyphRun& run : layout.glyphRuns())
                faces << run.rawFont().familyName();
            faces.removeDuplicates();
            faces.sort();
            return faces;
        };
        QStringList expected{latinFace, face};
        expected.sort();
        QCOMPARE(facesDrawing(applicationFont), expected);
        QCOMPARE(facesDrawing(headingFont), QStringList{face});
    }

    void comboOpensItsListWhileTheTypingMatches() {
        CComboCompletion combo;
        combo.addItems({QStringLiteral("ZK100234"), QStringLiteral("ZK100999"), QStringLiteral("AB500")});
        combo.show();
        combo.activateWindow();
        combo.lineEdit()->setFocus();
        // Adding items to an empty combo box selects the first one, so its text is cleared before
        // anything is typed.
        combo.setEditText(QString());
        QVERIFY(QTest::qWaitForWindowActive(&combo));
        int changes = 0;
        // Connected after the setup, so that filling and clearing the box are not counted.
        connect(&combo, &CComboCompletion::SelectionChanged, this, [&] { ++changes; });

        QTest::keyClicks(combo.lineEdit(), QStringLiteral("zk1"));
        QTRY_VERIFY(combo.ListIsOpen());
        QVERIFY(changes > 0);

        // No item starts with zk1x, so the list closes, and the typed text stays as it was, in its
        // own letter case.
        QTest::keyClick(combo.lineEdit(), Qt::Key_X);
        QTRY_VERIFY(!combo.ListIsOpen());
        QCOMPARE(combo.lineEdit()->text(), QStringLiteral("zk1x"));
    }

    void comboEnterTakesTheFirstMatch() {
        CComboCompletion combo;
        combo.addItems({QStringLiteral("AB500"), QStringLiteral("ZK100234"), QStringLiteral("ZK100999")});
        combo.setCurrentIndex(0);
        int confirmed = 0;
        connect(&combo, &CComboCompletion::SelectionConfirmed, this, [&] { ++confirmed; });
        // Item 0 is current and two items match zk; index 1 is expected, the first match in list
        // order, and a single confirmation.
        combo.lineEdit()->setText(QStringLiteral("zk"));
        QTest::keyClick(&combo, Qt::Key_Return);
        QCOMPARE(combo.currentIndex(), 1);
        QCOMPARE(confirmed, 1);
    }
};

ZELKA_GUI_TEST_MAIN(TestControls)
#include "test_controls.moc"
