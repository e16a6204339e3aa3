#include "guitk/widgets/hover_button.h"

#include <QPalette>
#include <algorithm>

namespace guitk {

namespace {

// A disabled button keeps a hint of its hue but loses its strength, so it reads as out of use.
constexpr float DISABLED_SATURATION_SHARE = 0.25F;
constexpr float DISABLED_MIN_LIGHTNESS = 0.82F;
const QColor DISABLED_TEXT("#8a8a8a");

QColor disabled_shade(const QColor& colour) {
  const QColor hsl = colour.toHsl();
  return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF() * DISABLED_SATURATION_SHARE,
                          std::max(hsl.lightnessF(), DISABLED_MIN_LIGHTNESS));
}

}  // namespace

HoverButton::HoverButton(QWidget* parent, const QString& text, const QColor& background,
                         const QColor& active_background_colour)
    : QPushButton(text, parent), defaultBackground(background), active_background(active_background_colour) {
  // A flat button paints no bevel, so the filled palette colour is all one sees; this keeps the
  // colour settable under every style without a per-button style sheet.
  setFlat(true);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::NoFocus);
  QPalette pal = palette();
  for (QPalette::ColorRole role : {QPalette::Button, QPalette::Window})
    pal.setColor(QPalette::Disabled, role, disabled_shade(defaultBackground));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, DISABLED_TEXT);
  setPalette(pal);
  set_background(defaultBackground);
}

void HoverButton::on_enter() { set_background(active_background); }
void HoverButton::on_leave() { set_background(defaultBackground); }

QColor HoverButton::background() const { return palette().color(QPalette::Active, QPalette::Button); }

void HoverButton::enterEvent(QEnterEvent* event) {
  on_enter();
  QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
  on_leave();
  QPushButton::leaveEvent(event);
}

// Only the enabled look follows the pointer; the disabled look stays as built.
void HoverButton::set_background(const QColor& colour) {
  QPalette pal = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    for (QPalette::ColorRole role : {QPalette::Button, QPalette::Window}) pal.setColor(group, role, colour);
  setPalette(pal);
}

}  // namespace guitk
