/*
 * Builds the 32 kHz crystal page: a slider and an entry for the load capacitor value 0 to 31 with
 * a button that writes it, and a pin list with a button that assigns the crystal's output pin. The
 * slider and the entry are kept in step by showXtal32k_force and xtal32K_force_focusout. Setting
 * the capacitor reads the register, writes a value composed from that reading and the new
 * capacitor value, then reads the register again, logging both readings. refresh_pins refills the
 * pin list for a chip family and must run after the layout, since it uses the list widget.
 */
#include "guitk/tabs/xtal32k_tab.h"

#include <QGridLayout>

#include "app_cmds/radio_steps.h"
#include "guitk/widgets/widget_styles.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace guitk {

namespace {

constexpr int MAX_XTAL32K_CAP = 31;
constexpr int PIN_LIST_WIDTH_CHARS = 4;  // pin numbers are short; the tab's long caption needs the room

struct FamilyPins {
  ChipFamily family;
  std::vector<int> pins;
};
const std::vector<int> DEFAULT_XTAL32K_PINS = {0, 4, 6, 7, 8, 14, 15, 22, 23, 26, 27, 28, 29};
// Families not listed here fall back to the default pin list; LUNDRA offers only pin 8.
const FamilyPins FAMILY_XTAL32K_PINS[] = {{ChipFamily::LUNDRA, {8}}};

void log_register(const char* when, int64_t register_value) {
  dbg_print(DbgLevel::TRACE, std::string(when) + " config reg_data = 0x" + hex_upper(static_cast<uint64_t>(register_value)));
}

}  // namespace

bool Xtal32kTab::shown_for(ChipFamily family) { return is_morva_family(family) || is_tibro_family(family); }

std::vector<int> Xtal32kTab::xtal32k_available_pins(ChipFamily family) {
  // The first entry matching the family wins.
  for (const FamilyPins& entry : FAMILY_XTAL32K_PINS)
    if (entry.family == family) return entry.pins;
  return DEFAULT_XTAL32K_PINS;
}

void Xtal32kTab::layout_tabCal32k() {
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(2, 2);

  grid->addWidget(create_caption(this, "32K Xtal XOCAP Value (0~31)", STANDARD_WIDTH_CHARS), 0, 0);
  xtal32K_force_int = create_slider(this, 0, MAX_XTAL32K_CAP);
  connect(xtal32K_force_int, &QSlider::valueChanged, this, &Xtal32kTab::showXtal32k_force);
  grid->addWidget(xtal32K_force_int, 0, 1);
  xtal32K_force_str = _create_standard_entry(grid, "0", [this] { return xtal32K_force_focusout(); }, 0);
  btn_cap_set = create_action_button(this, "Cap. Set");
  connect(btn_cap_set, &QPushButton::clicked, this, &Xtal32kTab::do_32k_cal_force);
  grid->addWidget(btn_cap_set, 0, 3);

  grid->addWidget(create_caption(this, "32K Xtal PIN Sel", STANDARD_WIDTH_CHARS), 1, 0);
  combo_xtal32k_pin_out = create_list(this, {}, PIN_LIST_WIDTH_CHARS);
  // activated fires only on a user's choice, so refresh_pins calls change_xtal32k_pin_out itself
  // after a programmatic change.
  connect(combo_xtal32k_pin_out, &QComboBox::activated, this, &Xtal32kTab::change_xtal32k_pin_out);
  grid->addWidget(combo_xtal32k_pin_out, 1, 1);
  btn_pin_out_set = create_action_button(this, "Pin Out Set");
  connect(btn_pin_out_set, &QPushButton::clicked, this, &Xtal32kTab::do_32k_cal_pin_out);
  grid->addWidget(btn_pin_out_set, 1, 2);
  finish_tab_layout(grid);
}

void Xtal32kTab::refresh_pins(ChipFamily family) {
  combo_xtal32k_pin_out->clear();
  for (int pin : xtal32k_available_pins(family)) combo_xtal32k_pin_out->addItem(QString::number(pin));
  combo_xtal32k_pin_out->setCurrentIndex(0);
  // Without this, the stored pin text would keep the previous family's choice.
  change_xtal32k_pin_out();
}

void Xtal32kTab::showXtal32k_force(int value) { xtal32K_force_str->set_value(value); }

bool Xtal32kTab::xtal32K_force_focusout() {
  const auto value = parse_whole_number(xtal32K_force_str->value());
  const bool accepted = value && *value >= 0 && *value <= MAX_XTAL32K_CAP;
  // Text that fails the check resets both the slider and the entry to 0; "40", for example, gives
  // 0 in both, the invalid-input notice and false.
  const int target = accepted ? static_cast<int>(*value) : 0;
  xtal32K_force_int->setValue(target);
  showXtal32k_force(target);
  if (!accepted) input_parameter_invalid();
  return accepted;
}

void Xtal32kTab::change_xtal32k_pin_out() { xtal32k_pin_out_str = combo_xtal32k_pin_out->currentText().toStdString(); }

void Xtal32kTab::do_32k_cal_force() {
  if (!shared_.is_com_ready()) return;
  // The value comes from the entry's text, not from the slider.
  const auto value = parse_whole_number(xtal32K_force_str->value());
  if (!value) return;
  app_cmds::AppShell& engine = *shared_.cmd_shell;
  const int64_t before = engine.do_read_32k_xtal_cap();
  // A negative reading means the read failed, and the write is skipped so that no value is
  // composed from a failed reading.
  if (before < 0) {
    dbg_print(DbgLevel::ERROR, "failed to read 32k xtal cap");
    return;
  }
  log_register("before", before);
  // The value written is built from the register just read and the new capacitor value.
  if (!engine.do_set_32k_xtal_cap(app_cmds::radio::compose_32k_xtal_cap(static_cast<uint32_t>(before), *value))) {
    dbg_print(DbgLevel::ERROR, "failed to set 32k xtal cap");
    return;
  }
  const int64_t after = engine.do_read_32k_xtal_cap();
  if (after < 0) {
    dbg_print(DbgLevel::ERROR, "failed to read 32k xtal cap");
    return;
  }
  log_register("after", after);
}

void Xtal32kTab::do_32k_cal_pin_out() {
  if (!shared_.is_com_ready()) return;
  // The pin comes from the text stored by change_xtal32k_pin_out, not read from the list at this
  // moment.
  const auto pin = parse_whole_number(xtal32k_pin_out_str);
  if (!pin) return;
  if (shared_.cmd_shell->do_assign_32k_xtal_out_pin(*pin))
    dbg_print(DbgLevel::TRACE, "assigned pin " + std::to_string(*pin));
  else
    dbg_print(DbgLevel::ERROR, "failed to assign pin " + std::to_string(*pin));
}

}  // namespace guitk
