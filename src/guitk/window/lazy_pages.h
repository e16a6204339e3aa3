#pragma once
// Notebook pages whose widgets are made the first time the page is shown, so the window opens
// without building the tabs nobody has looked at yet. A page that is never shown is never built.
#include <QObject>
#include <QString>
#include <QTabWidget>
#include <functional>
#include <map>

namespace guitk {

class LazyPages : public QObject {
 public:
  explicit LazyPages(QTabWidget* notebook);

  // Adds the (empty) page now, in its place; `build` makes its widgets when it is first shown.
  void add(QWidget* page, const QString& title, std::function<void()> build);
  // Makes the page's widgets now unless they are made already.
  void build(QWidget* page);
  void build_all();
  bool built(const QWidget* page) const { return !pending_.count(page); }

  // After a page's widgets are made (its minimum size may have grown).
  std::function<void()> on_built;

 private:
  QTabWidget* notebook_;
  std::map<const QWidget*, std::function<void()>> pending_;
};

}  // namespace guitk
