/*
 * Wraps QLineEdit so its text can be rewritten after each edit by a plain function and checked by
 * a stored callback when focus leaves. The width it asks for comes from the font's digit width, so
 * the entry stays sized in characters under any font.
 */
#include "guitk/widgets/checked_entry.h"

#include <QFocusEvent>
#include <QFontMetrics>

namespace guitk {

namespace {
constexpr int ENTRY_FRAME_PX = 8;
}

CheckedEntry::CheckedEntry(QWidget* parent, const QString& text, int width_chars)
    : QLineEdit(text, parent), width_chars_(width_chars) {}

// Width is one '0' advance per character plus the frame allowance; at 7 px per digit and 16
// characters that is 7 * 16 + 8 = 120 px.
QSize CheckedEntry::sizeHint() const {
  const int char_width = QFontMetrics(font()).horizontalAdvance(QLatin1Char('0'));
  return {char_width * width_chars_ + ENTRY_FRAME_PX, QLineEdit::sizeHint().height()};
}

void CheckedEntry::set_edit_limit(EditLimit limit) {
  // setText emits textChanged again, so this runs once more on the limited text and stops only
  // when the limit returns that text unchanged.
  connect(this, &QLineEdit::textChanged, this, [this, limit](const QString& text) {
    const QString limited = QString::fromStdString(limit(text.toStdString()));
    if (limited != text) setText(limited);
  });
}

void CheckedEntry::focusOutEvent(QFocusEvent* event) {
  // The base handler runs first, so the check sees the entry already out of focus; the check's
  // result is not used here.
  QLineEdit::focusOutEvent(event);
  // The entry's own context menu takes focus while the user is still editing.
  if (check_ && event->reason() != Qt::PopupFocusReason) check_();
}

}  // namespace guitk
