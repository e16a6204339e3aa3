#include "guitk/window/lazy_pages.h"

namespace guitk {

LazyPages::LazyPages(QTabWidget* notebook) : QObject(notebook), notebook_(notebook) {
  connect(notebook, &QTabWidget::currentChanged, this, [this](int index) { build(notebook_->widget(index)); });
}

void LazyPages::add(QWidget* page, const QString& title, std::function<void()> build) {
  pending_[page] = std::move(build);
  notebook_->addTab(page, title);
}

void LazyPages::build(QWidget* page) {
  const auto found = pending_.find(page);
  if (found == pending_.end()) return;
  const std::function<void()> make = std::move(found->second);
  pending_.erase(found);  // before building: a build may show the page again
  // Widgets made under a page already on screen would stay hidden; made while it is hidden,
  // they show with it.
  const bool on_screen = page->isVisible();
  if (on_screen) page->hide();
  make();
  if (on_screen) page->show();
  if (on_built) on_built();
}

void LazyPages::build_all() {
  for (int index = 0; index < notebook_->count(); ++index) build(notebook_->widget(index));
}

}  // namespace guitk
