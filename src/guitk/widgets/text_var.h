#pragma once
// A text shown by one or more labels at once: setting it updates every bound label.
#include <QLabel>
#include <QPointer>
#include <QString>
#include <vector>

namespace guitk {

class TextVar {
 public:
  void set(const QString& text);
  const QString& get() const { return text_; }
  void bind(QLabel* label);

 private:
  QString text_;
  std::vector<QPointer<QLabel>> labels_;
};

}  // namespace guitk
