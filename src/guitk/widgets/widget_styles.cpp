/*
 * Builds the tabs' standard widgets and names their inputs for assistive tools. Captions and
 * status lines are sunken labels filled with a palette colour; entries, lists and sliders get
 * their size from character counts measured with a '0'. Once a tab's grid is filled,
 * `finish_tab_layout` packs its rows to the top and walks the grid to name each unnamed input
 * after the caption to its left and describe it by its row's push button.
 */
#include "guitk/widgets/widget_styles.h"

#include <QFontMetrics>
#include <algorithm>

#include "ui_res/color_codes.h"
#include "utility/dbg_print.h"

namespace guitk {

namespace {

// Auto-fill is needed or the palette's Window colour is not painted behind the label.
void fill_background(QWidget* widget, const char* colour) {
  QPalette pal = widget->palette();
  pal.setColor(QPalette::Window, QColor(colour));
  widget->setPalette(pal);
  widget->setAutoFillBackground(true);
}

// The advance of '0' is the unit in which every width in characters is turned into pixels.
int char_width(const QFont& font) { return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')); }

QLabel* sunken_label(QWidget* parent, const QString& text, const char* colour, int point_size) {
  auto* label = new QLabel(text, parent);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setLineWidth(2);
  fill_background(label, colour);
  // A zero or negative size keeps the inherited font; any positive size replaces the family as
  // well.
  if (point_size > 0) label->setFont(QFont("Arial", point_size));
  return label;
}

// Entries, sliders and drop-down lists are the inputs named by caption; check boxes and buttons
// are not.
bool is_input(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
         qobject_cast<const QComboBox*>(widget);
}

QWidget* widget_at(const QGridLayout* grid, int row, int column) {
  // An empty cell gives a null item and a cell holding a nested layout gives a null widget; both
  // come back as null.
  const QLayoutItem* item = grid->itemAtPosition(row, column);
  return item ? item->widget() : nullptr;
}

// The nearest label to the left in the row; a row led by a check box is named by the box.
QWidget* caption_left_of(const QGridLayout* grid, int row, int column) {
  // A label anywhere further left wins over a check box: in a row of label, check box, entry the
  // entry is named by the label, and only with no label does the nearest check box name it.
  QWidget* box = nullptr;
  for (int left = column - 1; left >= 0; --left) {
    QWidget* widget = widget_at(grid, row, left);
    if (qobject_cast<QLabel*>(widget)) return widget;
    if (qobject_cast<QCheckBox*>(widget) && !box) box = widget;
  }
  return box;
}

QString caption_text(const QWidget* caption) {
  if (const auto* label = qobject_cast<const QLabel*>(caption)) return label->text();
  // Anything that is not a label here is the check box picked by caption_left_of, so the cast to a
  // button holds.
  return static_cast<const QAbstractButton*>(caption)->text();
}

QString row_button_text(const QGridLayout* grid, int row) {
  // The leftmost push button in the row gives the text; a row without one gives an empty string.
  for (int column = 0; column < grid->columnCount(); ++column)
    if (const auto* button = qobject_cast<QPushButton*>(widget_at(grid, row, column))) return button->text();
  return {};
}

}  // namespace

void name_by_caption(QWidget* input, QLabel* caption) {
  // The name is copied once, so a later change to the caption's text does not rename the input.
  input->setAccessibleName(caption->text());
  // Linux screen readers name a list by the label whose buddy it is, not by its own name; a
  // caption has one buddy, so a list takes it from the row's other inputs.
  if (!caption->buddy() || qobject_cast<QComboBox*>(input)) caption->setBuddy(input);
}

void name_inputs_by_caption(QGridLayout* grid) {
  for (int i = 0; i < grid->count(); ++i) {
    QWidget* input = grid->itemAt(i)->widget();
    // An input already named, for example through name_by_caption while the tab was built, keeps
    // that name; null widgets of nested layouts are not inputs and are skipped too.
    if (!is_input(input) || !input->accessibleName().isEmpty()) continue;
    int row = 0, column = 0, row_span = 0, column_span = 0;
    // A spanning input is placed by its top-left cell, so the caption is looked for in its first
    // row.
    grid->getItemPosition(i, &row, &column, &row_span, &column_span);
    QWidget* caption = caption_left_of(grid, row, column);
    if (!caption) continue;
    if (auto* label = qobject_cast<QLabel*>(caption)) name_by_caption(input, label);
    else input->setAccessibleName(caption_text(caption));
    // Rows that share a caption ("Read Timer(ms)") differ by the button they serve.
    input->setAccessibleDescription(row_button_text(grid, row));
  }
}

QGridLayout* _setup_tab_layout(QWidget* tab) {
  auto* grid = new QGridLayout(tab);
  // The spacing is twice the outer margin: 6 px between cells, 3 px around the grid.
  grid->setSpacing(2 * STANDARD_PAD);
  grid->setContentsMargins(STANDARD_PAD, STANDARD_PAD, STANDARD_PAD, STANDARD_PAD);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(2, 2);
  return grid;
}

QLabel* create_caption(QWidget* parent, const QString& text, int width_chars, int point_size) {
  return create_coloured_caption(parent, text, ColorCodes::COLOR_PRIMARY_LIGHT, width_chars, point_size);
}

QLabel* create_coloured_caption(QWidget* parent, const QString& text, const char* colour, int width_chars,
                                int point_size) {
  QLabel* label = sunken_label(parent, text, colour, point_size);
  // At least the given width, and never narrower than its own text.
  if (width_chars > 0)
    label->setMinimumWidth(std::max(char_width(label->font()) * width_chars, label->sizeHint().width()));
  return label;
}

QLabel* _create_standard_label(QGridLayout* grid, const QString& text, int row) {
  QLabel* label = create_caption(grid->parentWidget(), text, STANDARD_WIDTH_CHARS);
  grid->addWidget(label, row, 0);
  return label;
}

CheckedEntry* create_entry(QWidget* parent, const QString& text, int width_chars) {
  return new CheckedEntry(parent, text, width_chars);
}

CheckedEntry* _create_standard_entry(QGridLayout* grid, const QString& text, CheckedEntry::Check check, int row) {
  // The entry uses the default width in characters and sits in the grid's third column, beside the
  // caption in the first.
  CheckedEntry* entry = create_entry(grid->parentWidget(), text);
  entry->set_focusout_check(std::move(check));
  grid->addWidget(entry, row, 2);
  return entry;
}

HoverButton* create_action_button(QWidget* parent, const QString& text) {
  return new HoverButton(parent, text, QColor(ColorCodes::COLOR_SECONDARY_DARK), QColor(ColorCodes::COLOR_SECONDARY));
}

QLabel* create_status_line(QWidget* parent, TextVar& text) {
  QLabel* label = sunken_label(parent, QString(), ColorCodes::COLOR_SECONDARY_LIGHT, STATUS_POINT_SIZE);
  // The height is the font's line height plus 8 px, so an empty status line keeps its place before
  // any text arrives.
  label->setMinimumHeight(QFontMetrics(label->font()).height() + 8);
  // Binding sets the label to the variable's current text at once.
  text.bind(label);
  return label;
}

QComboBox* create_list(QWidget* parent, const QStringList& entries, int width_chars) {
  auto* list = new QComboBox(parent);
  list->addItems(entries);
  // NoFocus also keeps focus-follows-mouse from giving a list focus, as it only gives focus to
  // widgets reached by Tab.
  list->setFocusPolicy(Qt::NoFocus);
  list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // The width follows this character count and not the longest entry.
  list->setMinimumContentsLength(width_chars);
  return list;
}

QSlider* create_slider(QWidget* parent, int minimum, int maximum) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(minimum, maximum);
  slider->setMinimumWidth(SLIDER_LENGTH);
  // StrongFocus includes Tab focus, so the slider takes part in keyboard traversal and in
  // focus-follows-mouse.
  slider->setFocusPolicy(Qt::StrongFocus);
  return slider;
}

QCheckBox* create_check_button(QWidget* parent, const QString& text) { return new QCheckBox(text, parent); }

void finish_tab_layout(QGridLayout* grid) {
  // The stretch goes on the row after the last filled one, so it must come after every widget is
  // added, as must the naming, which sees only the widgets in the grid at that moment.
  grid->setRowStretch(grid->rowCount(), 1);
  name_inputs_by_caption(grid);
}

// The report is one error-level debug line; it does not change the entry or its value.
void input_parameter_invalid() { dbg_print(DbgLevel::ERROR, "Input Parameter out of range"); }

}  // namespace guitk
