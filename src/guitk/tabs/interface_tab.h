#pragma once
// The "Interface" tab: chip platform, serial port, baud rate and flow control, with the
// buttons that open and close the port, list the ports again and save the choices.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guitk/widgets/hover_button.h"
#include "io_inf/port_list.h"
#include "io_inf/settings_file.h"
#include "guitk/window/shared_state.h"

namespace guitk {

inline constexpr int BAUD_RATES[] = {2000000, 921600, 460800, 115200, 19200, 9600, 600};
inline constexpr int DEFAULT_BAUD_RATE = 460800;
inline constexpr int DEFAULT_PLATFORM = static_cast<int>(ChipFamily::TIBRO_1X);

class InterfaceTab : public QWidget {
 public:
  static constexpr const char* TITLE = "Interface";

  // `pinned_ports` head the port list ahead of the ports from `port_source`, and the first of
  // them stays selected: it is the in-process virtual chip the user asked for.
  // A running `initial_scan` fills the list when it is done instead of holding up the start.
  InterfaceTab(SharedState& shared, QWidget* win, std::vector<PortEntry> pinned_ports, PortSource port_source,
               std::shared_ptr<PortScan> initial_scan = nullptr);

  // Builds the controls and applies the saved settings when the section is present.
  void layout_tabif(const std::optional<IniSection>& ini_section);

  void open_com();
  void close_com();
  void refresh_comports();
  void save_profile();

  int platform_position() const { return combo_platform->currentIndex(); }
  // Selects a platform as the user would, running the platform change.
  void choose_platform(int position);
  std::string port() const { return combo_ports->currentText().toStdString(); }
  int baudrate() const;
  int cts_rts() const { return check_cts_rts->isChecked() ? 1 : 0; }

  std::function<void()> on_platform_change;  // the window's platform change

  QComboBox* combo_platform = nullptr;
  QComboBox* combo_ports = nullptr;
  QComboBox* combo_baudrate = nullptr;
  QCheckBox* check_cts_rts = nullptr;
  HoverButton* btn_open_com = nullptr;
  HoverButton* btn_close_com = nullptr;
  HoverButton* btn_refresh = nullptr;
  HoverButton* btn_save_profile = nullptr;
  QLabel* label_logo = nullptr;
  QLabel* label_version = nullptr;

 private:
  void fill_port_list(const std::vector<std::string>& present);
  void select_saved_port();
  void collect_initial_scan();
  void collect_opening(const std::string& port_name);
  void opened(const std::string& port_name);
  void apply_settings(const std::optional<IniSection>& ini_section);
  void set_title(const std::string& suffix);

  SharedState& shared_;
  QWidget* win_;
  std::vector<PortEntry> pinned_ports_;
  PortSource port_source_;
  std::shared_ptr<PortScan> initial_scan_;
  std::optional<std::string> saved_com_;
};

// The window title in a state: "{title} - UART not Ready" or "{title} - {port}".
QString window_title(const std::string& port_or_empty);

}  // namespace guitk
