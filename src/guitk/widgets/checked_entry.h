#pragma once
// A one-line entry that checks its text when it loses keyboard focus, and may rewrite its text
// after every edit to keep it well-formed.
#include <QLineEdit>
#include <functional>
#include <string>

namespace guitk {

class CheckedEntry : public QLineEdit {
 public:
  using Check = std::function<bool()>;
  using EditLimit = std::string (*)(const std::string&);

  CheckedEntry(QWidget* parent, const QString& text, int width_chars);
  void set_focusout_check(Check check) { check_ = std::move(check); }
  void set_edit_limit(EditLimit limit);

  std::string value() const { return text().toStdString(); }
  void set_value(const std::string& text) { setText(QString::fromStdString(text)); }
  void set_value(long long number) { setText(QString::number(number)); }
  // Asks for room for `width_chars` characters but may shrink below it in a small window.
  QSize sizeHint() const override;

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Check check_;
  int width_chars_;
};

}  // namespace guitk
