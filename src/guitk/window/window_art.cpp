/*
 * Supplies the window icon and the logo, preferring the files named by UI_ICON and UI_LOGO in the
 * working directory and otherwise painting them. The painted icon is a rounded square with a bar
 * and radio waves, and the painted logo is the waves beside a bold name. A loaded logo is shrunk
 * by nearest-pixel sampling to about 7/16 of its size.
 */
#include "guitk/window/window_art.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include "guitk/window/gui_constants.h"
#include "ui_res/color_codes.h"

namespace guitk {

namespace {

constexpr int LOGO_ZOOM = 7;
constexpr int LOGO_SUBSAMPLE = 16;

// Three arcs over a dot: a radio sending, the tool's whole purpose in one glyph.
void draw_waves(QPainter& painter, QPointF origin, qreal unit, const QColor& colour) {
  painter.setBrush(colour);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(origin, unit * 0.9, unit * 0.9);
  painter.setBrush(Qt::NoBrush);
  QPen pen(colour, unit * 0.8, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  for (int ring = 1; ring <= 3; ++ring) {
    // Rings 1 to 3 get radii of 2.8, 4.4 and 6.0 units; in a 32-pixel icon, where the unit is 2,
    // the outer arc lies 12 pixels from the dot.
    const qreal radius = unit * (1.2 + 1.6 * ring);
    const QRectF box(origin.x() - radius, origin.y() - radius, 2 * radius, 2 * radius);
    // QPainter angles are in sixteenths of a degree: each arc starts at 45 degrees and sweeps 90,
    // the quarter above the dot.
    painter.drawArc(box, 45 * 16, 90 * 16);
  }
}

QPixmap drawn_icon_pixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(ColorCodes::COLOR_PRIMARY));
  painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
  painter.setBrush(QColor(ColorCodes::COLOR_SECONDARY));
  painter.drawRect(QRectF(size * 0.12, size * 0.80, size * 0.76, size * 0.07));
  draw_waves(painter, QPointF(size * 0.5, size * 0.68), size / 16.0, Qt::white);
  return pixmap;
}

}  // namespace

// Resolved against the working directory, not the executable's, so a run started elsewhere falls
// back to the drawn art.
QString resource_path(const QString& name) { return QDir::current().absoluteFilePath(name); }

QIcon drawn_icon() {
  QIcon icon;
  // Each size is painted at its own scale, since the wave unit is a sixteenth of the side, rather
  // than one bitmap being resampled.
  for (int size : {16, 32, 64}) icon.addPixmap(drawn_icon_pixmap(size));
  return icon;
}

QPixmap drawn_logo() {
  constexpr int width = 240, height = 64;
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  draw_waves(painter, QPointF(34, 46), 4.5, QColor(ColorCodes::COLOR_PRIMARY));
  QFont font("Arial", 26, QFont::Bold);
  font.setPixelSize(38);
  painter.setFont(font);
  painter.setPen(QColor(ColorCodes::COLOR_PRIMARY_DARK));
  painter.drawText(QRectF(72, 0, width - 72, height), Qt::AlignVCenter | Qt::AlignLeft, "Sondel");
  return pixmap;
}

QIcon load_window_icon() {
  const QString path = resource_path(UI_ICON);
  if (QFileInfo::exists(path)) {
    QIcon icon(path);
    // A file Qt cannot read as an image yields an icon with no sizes, and that also falls back to
    // drawing.
    if (!icon.availableSizes().isEmpty()) return icon;
  }
  return drawn_icon();
}

QPixmap load_logo() {
  const QString path = resource_path(UI_LOGO);
  QPixmap logo;
  if (!QFileInfo::exists(path) || !logo.load(path)) return drawn_logo();
  // Enlarging 7 times and keeping every 16th pixel leaves ceil(7n/16) pixels per side.
  const int width = (logo.width() * LOGO_ZOOM + LOGO_SUBSAMPLE - 1) / LOGO_SUBSAMPLE;
  // A 100 by 40 logo becomes 44 by 18: 700/16 rounds up to 44 and 280/16 to 18.
  const int height = (logo.height() * LOGO_ZOOM + LOGO_SUBSAMPLE - 1) / LOGO_SUBSAMPLE;
  return logo.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace guitk
