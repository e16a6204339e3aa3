/*
 * Builds the register page as a five-column grid with a write row and a read row, each holding an
 * address entry, a data entry and a button, plus a status line under them. Both actions do nothing
 * until the shared state reports the port ready, and they silently do nothing when an entry does
 * not parse as hexadecimal. A write reports success or failure through the shared status text. A
 * read puts the returned word back into the read row's data entry as eight upper-case hex digits.
 */
#include "guitk/tabs/reg_rw_tab.h"

#include <QGridLayout>

#include "guitk/widgets/widget_styles.h"
#include "ui_res/number_text.h"

namespace guitk {

namespace {

// The two widths are in characters, for the row's captions and entries; the strings are the
// entries' starting text and the button label.
struct RegRow {
  int caption_chars;
  int entry_chars;
  const char* address;
  const char* data;
  const char* button;
};
const RegRow WRITE_ROW{10, 10, "401200D0", "00000001", "Write"};
const RegRow READ_ROW{13, 8, "401200D0", "", "Read"};

std::optional<int64_t> hex_of(const QLineEdit* entry) { return parse_hex_number(entry->text().toStdString()); }

}  // namespace

void RegRwTab::layout_tabreg() {
  auto* grid = new QGridLayout(this);
  const int stretch[] = {1, 2, 1, 2, 2};
  for (int column = 0; column < 5; ++column) grid->setColumnStretch(column, stretch[column]);

  auto add_row = [&](int row, const RegRow& spec, QLineEdit** address, QLineEdit** data, QPushButton** button,
                     void (RegRwTab::*handler)()) {
    grid->addWidget(create_caption(this, "Addr(32-bit) 0x", spec.caption_chars), row, 0);
    *address = create_entry(this, spec.address, spec.entry_chars);
    grid->addWidget(*address, row, 1);
    grid->addWidget(create_caption(this, "Data(32-bit) 0x", spec.caption_chars), row, 2);
    *data = create_entry(this, spec.data, spec.entry_chars);
    grid->addWidget(*data, row, 3);
    *button = create_action_button(this, spec.button);
    connect(*button, &QPushButton::clicked, this, handler);
    grid->addWidget(*button, row, 4);
  };
  add_row(0, WRITE_ROW, &text_reg_write_addr, &text_reg_write_data, &btn_write, &RegRwTab::do_reg_write);
  add_row(1, READ_ROW, &text_reg_read_addr, &text_reg_read_data, &btn_read, &RegRwTab::do_reg_read);

  // The shared status text is cleared before the status line is made, so the line starts empty
  // rather than showing another tab's last message.
  shared_.status_str.set(QString());
  status_line = create_status_line(this, shared_.status_str);
  grid->addWidget(status_line, 2, 0, 1, 4);
  finish_tab_layout(grid);
}

void RegRwTab::do_reg_write() {
  if (!shared_.is_com_ready()) return;
  const auto address = hex_of(text_reg_write_addr), data = hex_of(text_reg_write_data);
  if (!address || !data) return;
  const bool written = shared_.cmd_shell->memory_write(*address, *data);
  shared_.status_str.set(written ? "write reg. success" : "write reg. fail");
}

void RegRwTab::do_reg_read() {
  if (!shared_.is_com_ready()) return;
  const auto address = hex_of(text_reg_read_addr);
  if (!address) return;
  const uint32_t word = shared_.cmd_shell->memory_read(*address);
  text_reg_read_data->setText(QString::fromStdString(hex_upper(word, 8)));
}

}  // namespace guitk
