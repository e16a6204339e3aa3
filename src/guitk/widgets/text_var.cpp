/*
 * Keeps one text and pushes each change to every label still alive that was bound to it.
 */
#include "guitk/widgets/text_var.h"

namespace guitk {

void TextVar::set(const QString& text) {
  text_ = text;
  // A destroyed label leaves a null guarded pointer behind, which is skipped.
  for (const auto& label : labels_)
    if (label) label->setText(text_);
}

void TextVar::bind(QLabel* label) {
  labels_.emplace_back(label);
  label->setText(text_);
}

}  // namespace guitk
