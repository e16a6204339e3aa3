#include "guitk/widgets/captioned_value.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace guitk {

namespace {

constexpr const char* CAPTION_PROPERTY = "sondel_value_caption";

QString caption_of(const QObject* label) { return label->property(CAPTION_PROPERTY).toString(); }

class CaptionedValueInterface : public QAccessibleWidget {
 public:
  explicit CaptionedValueInterface(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
    return caption_of(widget()) + ": " + static_cast<const QLabel*>(widget())->text();
  }
};

QAccessibleInterface* captioned_value_interface(const QString&, QObject* object) {
  auto* label = qobject_cast<QLabel*>(object);
  if (!label || caption_of(label).isEmpty()) return nullptr;
  return new CaptionedValueInterface(label);
}

}  // namespace

void caption_value(QLabel* label, const QString& caption) {
  QAccessible::installFactory(captioned_value_interface);  // once: later calls do nothing
  label->setProperty(CAPTION_PROPERTY, caption);
  // A label announces its first text while it is built, which makes and keeps its plain
  // interface; dropping that one lets the next query make the captioned one.
  if (QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(label))
    if (!dynamic_cast<CaptionedValueInterface*>(plain)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(plain));
}

}  // namespace guitk
