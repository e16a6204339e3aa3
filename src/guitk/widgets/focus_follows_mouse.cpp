/*
 * Hands keyboard focus to widgets of one window as the pointer enters them, through one filter on
 * the whole application. The filter is parented to the window, and a guarded pointer to it makes
 * the filter ignore everything once the window is gone.
 */
#include "guitk/widgets/focus_follows_mouse.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QWidget>

namespace guitk {

FocusFollowsMouse::FocusFollowsMouse(QWidget* window) : QObject(window), window_(window) {
  // Filtering at the application sees Enter and Leave of every widget, children included, without
  // installing on each.
  qApp->installEventFilter(this);
}

bool FocusFollowsMouse::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type != QEvent::Enter && type != QEvent::Leave) || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (!window_ || widget->window() != window_) return false;
  // Only what keyboard traversal reaches takes focus: lists and buttons stay out of it.
  if (type == QEvent::Enter && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled())
    widget->setFocus(Qt::MouseFocusReason);
  else if (type == QEvent::Leave && widget->hasFocus() && qobject_cast<QLineEdit*>(widget))
    widget->clearFocus();
  // Never swallows an event, so each widget still gets its own Enter and Leave handling.
  return false;
}

}  // namespace guitk
