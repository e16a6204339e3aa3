/*
 * Builds the Interface tab and links its choices to the shared connection state. After the
 * controls are laid out, apply_settings restores the platform, port, baud rate and flow control
 * from a saved INI section, using defaults for anything missing or invalid. The port list always
 * starts with the pinned entries and then adds the discovered ports. A background initial scan is
 * polled with 10 ms single-shot timers until it is ready, so the window is not held up. A network
 * port opens in the background and is polled the same way, while a serial port opens at once. Both
 * paths end in opened(), which sets the window title.
 */
#include "guitk/tabs/interface_tab.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>

#include "guitk/widgets/widget_styles.h"
#include "guitk/window/window_art.h"
#include "io_inf/port_address.h"
#include "utility/dbg_print.h"

namespace guitk {

namespace {

constexpr int BUTTON_WIDTH_CHARS = 15;
constexpr int SCAN_POLL_MS = 10;
constexpr int OPENING_POLL_MS = 10;

QStringList platform_labels() {
  QStringList labels;
  for (const auto& info : chip_families()) labels << info.label;
  return labels;
}

QStringList baud_rate_texts() {
  QStringList texts;
  for (int rate : BAUD_RATES) texts << QString::number(rate);
  return texts;
}

// Finds the exact rate in BAUD_RATES: 460800 gives position 2, and an unlisted rate such as 57600
// gives -1.
int baud_rate_position(long long rate) {
  const auto* found = std::find(std::begin(BAUD_RATES), std::end(BAUD_RATES), rate);
  return found == std::end(BAUD_RATES) ? -1 : static_cast<int>(found - std::begin(BAUD_RATES));
}

}  // namespace

// An empty port name stands for a closed port and gives the "UART not Ready" title.
QString window_title(const std::string& port_or_empty) {
  return QString("%1 - %2").arg(UI_TITLE, port_or_empty.empty() ? QString("UART not Ready")
                                                                 : QString::fromStdString(port_or_empty));
}

InterfaceTab::InterfaceTab(SharedState& shared, QWidget* win, std::vector<PortEntry> pinned_ports,
                           PortSource port_source, std::shared_ptr<PortScan> initial_scan)
    : shared_(shared),
      win_(win),
      pinned_ports_(std::move(pinned_ports)),
      port_source_(std::move(port_source)),
      initial_scan_(std::move(initial_scan)) {}

void InterfaceTab::layout_tabif(const std::optional<IniSection>& ini_section) {
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 5);

  const char* captions[] = {"Platform", "COM Port", "Baud Rate"};
  for (int row = 0; row < 3; ++row) grid->addWidget(create_caption(this, captions[row], 0, 0), row, 0);
  combo_platform = create_list(this, platform_labels());
  combo_ports = create_list(this, {});
  // A network port (tcp://HOST:PORT, rfc2217://HOST:PORT) is typed in; it is never listed.
  combo_ports->setEditable(true);
  // NoInsert keeps a typed address out of the items, so the list holds only the pinned and scanned
  // ports.
  combo_ports->setInsertPolicy(QComboBox::NoInsert);
  combo_ports->setFocusPolicy(Qt::StrongFocus);
  combo_baudrate = create_list(this, baud_rate_texts());
  grid->addWidget(combo_platform, 0, 1);
  grid->addWidget(combo_ports, 1, 1);
  grid->addWidget(combo_baudrate, 2, 1);
  check_cts_rts = create_check_button(this, "RTS/CTS Flow Control");
  grid->addWidget(check_cts_rts, 3, 1, Qt::AlignLeft);

  struct ButtonRow {
    HoverButton** button;
    const char* text;
    void (InterfaceTab::*handler)();
  };
  const ButtonRow buttons[] = {{&btn_open_com, "Open COM", &InterfaceTab::open_com},
                               {&btn_close_com, "Close COM", &InterfaceTab::close_com},
                               {&btn_refresh, "Refresh COM ports", &InterfaceTab::refresh_comports},
                               {&btn_save_profile, "Save Profile", &InterfaceTab::save_profile}};
  // The buttons start below the three captioned rows and the flow-control box on row 3. With four
  // buttons on rows 4 to 7, the logo goes on row 8, the version on row 9, and row 10 takes the
  // spare height.
  int row = 4;
  for (const ButtonRow& entry : buttons) {
    HoverButton* button = create_action_button(this, entry.text);
    // The minimum width is 15 widths of the digit '0' in the button's own font.
    button->setMinimumWidth(QFontMetrics(button->font()).horizontalAdvance(QLatin1Char('0')) * BUTTON_WIDTH_CHARS);
    connect(button, &QPushButton::clicked, this, entry.handler);
    grid->addWidget(button, row++, 0);
    *entry.button = button;
  }

  label_logo = new QLabel(this);
  label_logo->setPixmap(load_logo());
  label_logo->setAlignment(Qt::AlignCenter);
  grid->addWidget(label_logo, row++, 0, 1, 2);
  label_version = new QLabel(QString::fromStdString(UI_VERSION), this);
  grid->addWidget(label_version, row++, 1, Qt::AlignRight);
  grid->setRowStretch(row, 1);
  name_inputs_by_caption(grid);
  combo_ports->lineEdit()->setAccessibleName(combo_ports->accessibleName());  // where an address is typed

  // The handler is connected after the settings are applied. QComboBox::activated fires only on a
  // user choice, so the setCurrentIndex calls made while restoring settings never run
  // on_platform_change.
  apply_settings(ini_section);
  connect(combo_platform, &QComboBox::activated, this, [this] {
    if (on_platform_change) on_platform_change();
  });
}

void InterfaceTab::apply_settings(const std::optional<IniSection>& ini_section) {
  // With no saved section, an empty one is used, so every lookup below falls back to its default.
  const IniSection none;
  const IniSection& saved = ini_section ? *ini_section : none;

  const auto platform = section_number(saved, INI_NAME_PLATFORM);
  // A saved platform outside the family list, or negative, falls back to DEFAULT_PLATFORM; for
  // example, 99 is rejected.
  const bool known_platform = platform && *platform >= 0 && *platform < static_cast<long long>(chip_families().size());
  combo_platform->setCurrentIndex(known_platform ? static_cast<int>(*platform) : DEFAULT_PLATFORM);
  // The list position is cast straight to ChipFamily, so the order of chip_families() is taken as
  // the enum's numbering.
  app_cmds::chip_used = static_cast<ChipFamily>(combo_platform->currentIndex());

  const auto com = saved.find(INI_NAME_COM);
  if (com != saved.end()) saved_com_ = com->second;
  // While the scan is still running, the list holds only the pinned ports. A saved network address
  // can still be placed in the edit text now; the scanned ports are added when
  // collect_initial_scan finds the scan ready.
  if (initial_scan_) {
    fill_port_list({});
    select_saved_port();  // a network address needs no scan
    collect_initial_scan();
  } else {
    fill_port_list(enum_comport(port_source_));
    select_saved_port();
  }

  const auto baud = section_number(saved, INI_NAME_BAUDRATE);
  const int baud_position = baud ? baud_rate_position(*baud) : -1;
  // A missing or unlisted saved rate falls back to DEFAULT_BAUD_RATE, which is position 2.
  combo_baudrate->setCurrentIndex(baud_position >= 0 ? baud_position : baud_rate_position(DEFAULT_BAUD_RATE));

  // Only a saved value of exactly 1 ticks the box; a missing value or any other number leaves it
  // unticked.
  check_cts_rts->setChecked(section_number(saved, INI_NAME_CTSRTS) == 1);
}

void InterfaceTab::fill_port_list(const std::vector<std::string>& present) {
  combo_ports->clear();
  for (const PortEntry& pinned : pinned_ports_) combo_ports->addItem(QString::fromStdString(port_display_text(pinned)));
  for (const std::string& text : present) combo_ports->addItem(QString::fromStdString(text));
  // The first entry is selected, or nothing (-1) when the list is empty.
  combo_ports->setCurrentIndex(combo_ports->count() > 0 ? 0 : -1);
}

void InterfaceTab::select_saved_port() {
  // With pinned ports present the saved port is ignored, so the first pinned entry stays selected.
  if (!saved_com_ || !pinned_ports_.empty()) return;
  const QString saved = QString::fromStdString(*saved_com_);
  const int position = combo_ports->findText(saved, Qt::MatchExactly);
  // A listed port is selected. A network address, which is never listed, goes into the edit text.
  // An unlisted serial name is dropped, and the first entry stays selected.
  if (position >= 0)
    combo_ports->setCurrentIndex(position);
  else if (is_network_port(*saved_com_))
    combo_ports->setEditText(saved);
}

void InterfaceTab::collect_initial_scan() {
  // Polls again on the GUI thread every SCAN_POLL_MS until the scan reports it is ready.
  if (!initial_scan_->ready()) {
    QTimer::singleShot(SCAN_POLL_MS, this, [this] { collect_initial_scan(); });
    return;
  }
  // Keeps the position the user had chosen while the scan ran and reapplies it after the refill;
  // select_saved_port can then override it.
  const int chosen = combo_ports->currentIndex();
  fill_port_list(enum_comport([this] { return initial_scan_->take(); }));
  // The scan is released once its result is taken; later refreshes read port_source_.
  initial_scan_.reset();
  combo_ports->setCurrentIndex(chosen >= 0 ? chosen : 0);
  select_saved_port();
}

// A negative position is clamped to 0, which gives the first rate, 2000000.
int InterfaceTab::baudrate() const { return BAUD_RATES[std::max(0, combo_baudrate->currentIndex())]; }

void InterfaceTab::choose_platform(int position) {
  combo_platform->setCurrentIndex(position);
  if (on_platform_change) on_platform_change();
}

void InterfaceTab::set_title(const std::string& suffix) { win_->setWindowTitle(window_title(suffix)); }

void InterfaceTab::open_com() {
  if (shared_.is_com_ready()) {
    dbg_print(DbgLevel::WARN, "COM opened, close before opening new one");
    return;
  }
  // A second click while a network connection is still pending is ignored without a message.
  if (shared_.is_opening()) return;  // the earlier click is still connecting
  const std::string port_name = port_name_of(port());
  if (port_name.empty()) {
    shared_.report_failure("No COM port selected");
    return;
  }
  try {
    // A network address is checked first, and a malformed one throws into the catch below before
    // any connection starts. Otherwise the connection begins in the background and collect_opening
    // waits for it. A serial port opens synchronously through open_engine.
    if (is_network_port(port_name)) {
      // A connection may take the whole time-out: the window goes on meanwhile.
      parse_network_address(port_name);  // a malformed address is refused at once
      shared_.begin_opening(port_name, baudrate(), cts_rts() == 1);
      collect_opening(port_name);
      return;
    }
    shared_.open_engine(port_name, baudrate(), cts_rts() == 1);
  } catch (const std::exception& error) {
    shared_.report_failure(QString("Cannot open %1: %2").arg(QString::fromStdString(port_name), error.what()));
    return;
  }
  opened(port_name);
}

void InterfaceTab::collect_opening(const std::string& port_name) {
  if (!shared_.opening_done()) {
    // Retries every OPENING_POLL_MS. port_name is captured by value, so the copy outlives the
    // caller's string.
    QTimer::singleShot(OPENING_POLL_MS, this, [this, port_name] { collect_opening(port_name); });
    return;
  }
  try {
    // A failed background connection is reported by an exception from finish_opening, in the same
    // form as a serial open failure.
    shared_.finish_opening();
  } catch (const std::exception& error) {
    shared_.report_failure(QString("Cannot open %1: %2").arg(QString::fromStdString(port_name), error.what()));
    return;
  }
  opened(port_name);
}

void InterfaceTab::opened(const std::string& port_name) {
  set_title(port_name);
  dbg_print(DbgLevel::INFO, "UART ready");
}

void InterfaceTab::close_com() {
  // A lost port is closed like an open one: its waits end and it stops reconnecting.
  if (!shared_.is_com_closable()) return;
  shared_.close_engine();
  set_title("");
  dbg_print(DbgLevel::INFO, "UART not ready");
}

void InterfaceTab::refresh_comports() { fill_port_list(enum_comport(port_source_)); }

void InterfaceTab::save_profile() {
  dbg_print(DbgLevel::INFO, "call save_profile");
  // Saves the current text of the port box (which may be a typed address), the rate, the flow flag
  // as 0 or 1, and the platform as chip_used's numeric value.
  const UartProfile profile{port(), baudrate(), cts_rts(), static_cast<int>(app_cmds::chip_used.load())};
  std::string error;
  // The error text is filled in by write_settings_file when the write fails and is then shown as a
  // failure.
  if (!write_settings_file(resource_path(INI_FILE).toStdString(), profile, &error))
    shared_.report_failure(QString::fromStdString(error));
}

}  // namespace guitk
