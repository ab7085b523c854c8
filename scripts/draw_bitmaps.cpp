// Draws the program's bitmaps into resources/bitmaps/, each also at twice the size as "<id>@2x.png" for
// screens of a higher pixel ratio, and its icon, in the icon theme's sizes, into resources/icons/hicolor/
// (the two folders given as arguments). The PNG files are committed; run this again only to change their
// look:
//   cmake --build build --target draw_bitmaps
//   QT_QPA_PLATFORM=offscreen build/scripts/draw_bitmaps resources/bitmaps resources/icons/hicolor
//
// The navigation band and its buttons share one vertical colour profile, so that a button stretched over
// the band is seamless. Both are stretched by the window (the band to about 1200 x 105, a button to about
// 129 x 104), so shapes are drawn pre-squeezed by the inverse of that stretch and look round on screen.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

const QColor kBandTop(0x2f, 0x67, 0x9e);
const QColor kBandMiddle(0x1e, 0x4d, 0x7e);
const QColor kBandBottom(0x14, 0x3a, 0x63);
const QColor kAccent(0x5c, 0xb3, 0xf0);
const QColor kIconOn(0xff, 0xff, 0xff);
const QColor kIconOff(0xa9, 0xc7, 0xe2); // the text colour of a button before login
const QColor kIconOffVersions(0xbc, 0xd6, 0xed);

constexpr int kButtonWidth = 132;
constexpr int kButtonHeight = 81;
// How the window stretches a button bitmap: to about 129 x 104 pixels.
constexpr double kButtonStretchX = 129.0 / kButtonWidth;
constexpr double kButtonStretchY = 104.0 / kButtonHeight;

QString g_folder;
// How many pixels a bitmap has for one of its design's: 1, or 2 for the "@2x" set.
int g_scale = 1;

// An image of the design size at the current scale, and a painter on it that draws in design units.
QImage ScaledImage(int width, int height, QImage::Format format) {
    return QImage(width * g_scale, height * g_scale, format);
}
void DrawInDesignUnits(QPainter& painter) {
    painter.scale(g_scale, g_scale);
}

void Save(const QImage& image, int id) {
    const QString path = g_folder + (g_scale == 1 ? QStringLiteral("/%1.png").arg(id)
                                                  : QStringLiteral("/%1@%2x.png").arg(id).arg(g_scale));
    if (!image.save(path, "PNG"))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// The shared band profile: a vertical gradient with a soft gloss on the upper half.
void PaintBand(QPainter& painter, const QRect& area) {
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0.0, kBandTop);
    gradient.setColorAt(0.55, kBandMiddle);
    gradient.setColorAt(1.0, kBandBottom);
    painter.fillRect(area, gradient);

    QLinearGradient gloss(area.topLeft(), QPointF(area.left(), area.top() + area.height() * 0.5));
    gloss.setColorAt(0.0, QColor(255, 255, 255, 40));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.fillRect(QRect(area.left(), area.top(), area.width(), area.height() / 2), gloss);
}

// A highlighted tile behind the icon and caption of a pressed button.
void PaintPressedTile(QPainter& painter) {
    const QRectF tile(5.5, 4.5, kButtonWidth - 11, kButtonHeight - 9);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0.0, QColor(0x4f, 0x93, 0xd4));
    gradient.setColorAt(1.0, QColor(0x2a, 0x6a, 0xaa));
    painter.setPen(QPen(QColor(255, 255, 255, 110), 1.0));
    painter.setBrush(gradient);
    painter.drawRoundedRect(tile, 7, 7);
    QRadialGradient glow(QPointF(kButtonWidth / 2.0, 8), kButtonWidth / 2.0);
    glow.setColorAt(0.0, QColor(255, 255, 255, 60));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawRoundedRect(tile, 7, 7);
}

using IconPainter = std::function<void(QPainter&, const QColor&)>;

// Icons are drawn in a 40 x 40 box around the origin, above the caption that the button draws at its foot.
QImage ButtonImage(const IconPainter& icon, const QColor& colour, bool pressed) {
    QImage image = ScaledImage(kButtonWidth, kButtonHeight, QImage::Format_RGB888);
    QPainter painter(&image);
    DrawInDesignUnits(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintBand(painter, QRect(0, 0, kButtonWidth, kButtonHeight));
    if (pressed)
        PaintPressedTile(painter);
    painter.translate(kButtonWidth / 2.0, 27);
    painter.scale(1.0 / kButtonStretchX, 1.0 / kButtonStretchY);
    icon(painter, colour);
    return image;
}

QPen IconPen(const QColor& colour) {
    return QPen(colour, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void HomeIcon(QPainter& painter, const QColor& colour) {
    painter.setPen(IconPen(colour));
    painter.setBrush(Qt::NoBrush);
    QPainterPath roof;
    roof.moveTo(-19, -1);
    roof.lineTo(0, -18);
    roof.lineTo(19, -1);
    painter.drawPath(roof);
    QPainterPath body;
    body.moveTo(-13, -6);
    body.lineTo(-13, 17);
    body.lineTo(13, 17);
    body.lineTo(13, -6);
    painter.drawPath(body);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(-4, 5, 8, 12), 1.5, 1.5);
}

void LockIcon(QPainter& painter, const QColor& colour) {
    painter.setPen(IconPen(colour));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(-10, -19, 20, 24), 0, 180 * 16);
    painter.drawLine(QPointF(-10, -7), QPointF(-10, -2));
    painter.drawLine(QPointF(10, -7), QPointF(10, -2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    QPainterPath body;
    body.addRoundedRect(QRectF(-16, -3, 32, 22), 4, 4);
    QPainterPath hole;
    hole.addEllipse(QPointF(0, 5), 3.6, 3.6);
    hole.addRect(QRectF(-1.6, 6, 3.2, 7));
    painter.drawPath(body.subtracted(hole));
}

void DownloadIcon(QPainter& painter, const QColor& colour) {
    painter.setPen(IconPen(colour));
    painter.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(-18, 6);
    tray.lineTo(-18, 17);
    tray.lineTo(18, 17);
    tray.lineTo(18, 6);
    painter.drawPath(tray);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    QPainterPath arrow;
    arrow.moveTo(-4, -19);
    arrow.lineTo(4, -19);
    arrow.lineTo(4, -3);
    arrow.lineTo(11, -3);
    arrow.lineTo(0, 10);
    arrow.lineTo(-11, -3);
    arrow.lineTo(-4, -3);
    arrow.closeSubpath();
    painter.drawPath(arrow);
}

void LayersIcon(QPainter& painter, const QColor& colour) {
    auto layer = [](double y) {
        QPainterPath path;
        path.moveTo(0, y - 9);
        path.lineTo(19, y);
        path.lineTo(0, y + 9);
        path.lineTo(-19, y);
        path.closeSubpath();
        return path;
    };
    painter.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(layer(9));
    painter.drawPath(layer(1));
    QColor fill = colour;
    painter.setBrush(fill);
    painter.drawPath(layer(-8));
}

void PowerIcon(QPainter& painter, const QColor& colour) {
    painter.setPen(IconPen(colour));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(-16, -14, 32, 32), 125 * 16, -250 * 16);
    painter.drawLine(QPointF(0, -19), QPointF(0, 1));
}

// An SD card outline with a down arrow: the program's mark, on the band and in the icon.
void CardMark(QPainter& painter, const QColor& colour, double size) {
    const double s = size / 40.0;
    QPainterPath card;
    card.moveTo(-13 * s, -18 * s);
    card.lineTo(6 * s, -18 * s);
    card.lineTo(14 * s, -10 * s);
    card.lineTo(14 * s, 18 * s);
    card.lineTo(-13 * s, 18 * s);
    card.closeSubpath();
    painter.setPen(QPen(colour, 2.6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(card);
    for (int i = 0; i < 4; ++i)
        painter.drawLine(QPointF((-8 + i * 4.5) * s, -13 * s), QPointF((-8 + i * 4.5) * s, -7 * s));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    QPainterPath arrow;
    arrow.moveTo(-2.5 * s, -2 * s);
    arrow.lineTo(2.5 * s, -2 * s);
    arrow.lineTo(2.5 * s, 5 * s);
    arrow.lineTo(7 * s, 5 * s);
    arrow.lineTo(0, 13 * s);
    arrow.lineTo(-7 * s, 5 * s);
    arrow.lineTo(-2.5 * s, 5 * s);
    arrow.closeSubpath();
    painter.drawPath(arrow);
}

QImage NavigationBand() {
    QImage image = ScaledImage(898, 81, QImage::Format_RGB888);
    QPainter painter(&image);
    DrawInDesignUnits(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintBand(painter, QRect(0, 0, 898, 81));
    // The band is stretched to about 1200 x 105: squeeze the mark so that it ends up upright.
    painter.translate(862, 38);
    painter.scale(898.0 / 1200.0, 81.0 / 105.0);
    CardMark(painter, QColor(255, 255, 255, 200), 46);
    return image;
}

QImage TitleBanner() {
    QImage image = ScaledImage(287, 32, QImage::Format_RGB888);
    QPainter painter(&image);
    DrawInDesignUnits(painter);
    QLinearGradient gradient(0, 0, 0, 32);
    gradient.setColorAt(0.0, QColor(0x3a, 0x78, 0xb5));
    gradient.setColorAt(1.0, QColor(0x1d, 0x4c, 0x7d));
    painter.fillRect(QRect(0, 0, 287, 32), gradient);
    painter.fillRect(QRect(0, 30, 287, 2), kAccent);
    painter.end();
    // The title bitmap is a 256-colour image.
    return image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
}

// The icon is designed on 256 x 256 and drawn anew at each size, so that small sizes stay sharp.
QImage WindowIcon(int size = 256) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);
    QLinearGradient gradient(0, 0, 0, 256);
    gradient.setColorAt(0.0, QColor(0x3f, 0x86, 0xc8));
    gradient.setColorAt(1.0, QColor(0x14, 0x3a, 0x63));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(12, 12, 232, 232), 48, 48);
    painter.translate(128, 128);
    CardMark(painter, Qt::white, 170);
    return image;
}

} // namespace

// The program's icon in the icon theme's sizes, as an install puts it into the hicolor theme.
void SaveThemeIcons(const QString& themeFolder) {
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(themeFolder).arg(size);
        QDir().mkpath(folder);
        if (!WindowIcon(size).save(folder + QStringLiteral("/zelka-update-utility.png"))) {
            std::fprintf(stderr, "cannot write the icons into %s\n", qPrintable(folder));
            std::exit(1);
        }
    }
}

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw_bitmaps BITMAP_FOLDER ICON_THEME_FOLDER\n");
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);

    for (const int scale : {1, 2}) {
        g_scale = scale;
        Save(NavigationBand(), 130);
        Save(ButtonImage(HomeIcon, kIconOn, false), 141);
        Save(ButtonImage(HomeIcon, kIconOn, true), 142);
        Save(ButtonImage(DownloadIcon, kIconOn, false), 143);
        Save(ButtonImage(DownloadIcon, kIconOn, true), 144);
        Save(ButtonImage(PowerIcon, kIconOn, false), 145);
        Save(ButtonImage(PowerIcon, kIconOn, true), 146);
        Save(ButtonImage(LockIcon, kIconOn, false), 171);
        Save(ButtonImage(LockIcon, kIconOn, true), 172);
        Save(ButtonImage(LayersIcon, kIconOn, false), 180);
        Save(ButtonImage(LayersIcon, kIconOn, true), 181);
        Save(ButtonImage(DownloadIcon, kIconOff, false), 185);
        Save(ButtonImage(LockIcon, kIconOff, false), 193);
        Save(ButtonImage(LayersIcon, kIconOffVersions, false), 200);
        Save(TitleBanner(), 199);
    }
    // The window icon is drawn at 256 pixels, more than any screen shows it at.
    g_scale = 1;
    Save(WindowIcon(), 128);
    SaveThemeIcons(QString::fromLocal8Bit(argv[2]));
    return 0;
}
