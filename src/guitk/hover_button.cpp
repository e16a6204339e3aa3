#include "guitk/hover_button.h"

#include <QPalette>

namespace guitk {

HoverButton::HoverButton(QWidget* parent, const QString& text, const QColor& background,
                         const QColor& active_background_colour)
    : QPushButton(text, parent), defaultBackground(background), active_background(active_background_colour) {
  // A flat button paints no bevel, so the filled palette colour is all one sees; this keeps the
  // colour settable under every style without a per-button style sheet.
  setFlat(true);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::NoFocus);
  set_background(defaultBackground);
}

void HoverButton::on_enter() { set_background(active_background); }
void HoverButton::on_leave() { set_background(defaultBackground); }

QColor HoverButton::background() const { return palette().color(QPalette::Button); }

void HoverButton::enterEvent(QEnterEvent* event) {
  on_enter();
  QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
  on_leave();
  QPushButton::leaveEvent(event);
}

void HoverButton::set_background(const QColor& colour) {
  QPalette pal = palette();
  pal.setColor(QPalette::Button, colour);
  pal.setColor(QPalette::Window, colour);
  setPalette(pal);
}

}  // namespace guitk
