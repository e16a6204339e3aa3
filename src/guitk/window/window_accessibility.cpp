/*
 * Installs an accessibility factory that gives DeltaPopup windows a dialog role and
 * plots::PlotWindow windows a window role, so each is named by its title. Any other object gets
 * nullptr, which leaves it to Qt's other interfaces.
 */
#include "guitk/window/window_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "guitk/widgets/delta_popup.h"
#include "plots/plot_window.h"

namespace guitk {

namespace {

// A top-level widget's accessible name is its window title.
QAccessibleInterface* window_interface(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  // Child widgets of either type keep their default interface; only top-level ones are claimed.
  if (!widget || !widget->isWindow()) return nullptr;
  if (dynamic_cast<DeltaPopup*>(widget)) return new QAccessibleWidget(widget, QAccessible::Dialog);
  if (dynamic_cast<plots::PlotWindow*>(widget)) return new QAccessibleWidget(widget, QAccessible::Window);
  return nullptr;
}

}  // namespace

void expose_windows_to_accessibility() { QAccessible::installFactory(window_interface); }

}  // namespace guitk
