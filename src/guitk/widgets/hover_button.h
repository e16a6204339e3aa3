#pragma once
// A flat push button whose background follows the pointer: its own colour at rest, the
// active colour while the pointer is over it.
#include <QColor>
#include <QPushButton>

namespace guitk {

class HoverButton : public QPushButton {
 public:
  HoverButton(QWidget* parent, const QString& text, const QColor& background, const QColor& active_background_colour);

  void on_enter();
  void on_leave();
  QColor background() const;

  const QColor defaultBackground;  // the background right after construction
  const QColor active_background;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void set_background(const QColor& colour);
};

}  // namespace guitk
