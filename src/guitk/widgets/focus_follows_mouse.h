#pragma once
// Keyboard focus follows the mouse pointer within one window: entering a widget that takes
// keyboard focus gives it the focus, and leaving an entry ends its editing, so its focus-out
// check runs as soon as the pointer moves off it.
#include <QObject>
#include <QPointer>

class QWidget;

namespace guitk {

class FocusFollowsMouse : public QObject {
 public:
  explicit FocusFollowsMouse(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace guitk
