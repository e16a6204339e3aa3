#pragma once
// The main window: a notebook of tabs over one engine instance. It owns the choice of chip
// family, tells the tabs when it changes and shows only the tabs the family has.
#include <QMainWindow>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chip_test/chip_tc_parser.h"
#include "guitk/tabs/cal_tab.h"
#include "guitk/window/gui_constants.h"
#include "io_inf/port_list.h"
#include "io_inf/settings_file.h"
#include "guitk/window/shared_state.h"

namespace guitk {

class InterfaceTab;
class RadioTestTab;
class CsFccTab;
class CteTab;
class Xtal32kTab;
class RegRwTab;
class ChipTestTab;
class SweepTab;
class ChipTestLineTab;
class LazyPages;

class GuiTk : public QMainWindow {
 public:
  using ChipChangeCallback = std::function<void(ChipFamily)>;

  explicit GuiTk(GuiTimings timings = {});
  ~GuiTk() override;

  // A port shown ahead of the ports present and selected (the in-process virtual chip). Takes
  // effect when the Interface tab is built.
  void pin_port(PortEntry port);
  // Where the port list comes from (the serial library unless replaced before `start`).
  void set_port_source(PortSource source) { port_source_ = std::move(source); }
  // A scan of the ports present started before the window; the list fills when it is done.
  void set_initial_port_scan(std::shared_ptr<PortScan> scan) { initial_scan_ = std::move(scan); }

  // The start sequence, then the event loop until the window is closed.
  int mainloop();
  // The start sequence alone: settings, tabs in their order, family, focus handling; the
  // window is shown at its end.
  void start();

  void load_ini_config();
  void layout_tabif();
  void layout_tabdtm();
  void layout_tab_cs_fcc();
  void layout_tabCal();
  void layout_tabCTE();
  void layout_tabCal32k();
  void layout_tabreg();
  void layout_tab_sweep();
  // The "Chip Test" tab from the suite file named on the command line; throws
  // chip_test::SuiteFileError for a file that cannot be used.
  void load_chip_test_xml();

  bool is_com_ready() const { return shared_.is_com_ready(); }
  void change_platform();

  void register_chip_change_callback(ChipChangeCallback callback);
  void _notify_chip_change(ChipFamily chip_family);
  void setup_chip_change_callbacks();

  void enable_tab_cs_fcc();
  void update_cs_fcc_txpower(ChipFamily chip_family);
  void enable_tabCTE();
  void enable_tabCal32k();
  // Every family-dependent tab at once, in the order the window shows them.
  void enable_family_tabs();

  void handle_close_cleanup();

  SharedState& shared() { return shared_; }
  bool tab_shown(const QWidget* page) const;
  // A tab's widgets are made when it is first shown; these make them now (tests, screenshots).
  void build_tab(QWidget* page);
  void build_all_tabs();
  bool tab_built(const QWidget* page) const;
  template <class Tab>
  Tab* built(Tab* tab) {
    build_tab(tab);
    return tab;
  }

  std::string chip_test_xml;  // set by the entry before mainloop
  // With more than one, the chip test page runs a slot on each of these ports.
  std::vector<std::string> chip_test_slots;
  QTabWidget* tabCtrl = nullptr;
  std::optional<IniSection> ini_section;

  InterfaceTab* tab_if = nullptr;
  RadioTestTab* tab_dtm = nullptr;
  CsFccTab* tab_cs_fcc = nullptr;
  CalTab* tab_cal = nullptr;
  FrequencyMeter frequency_meter;  // set by the entry with --sim; handed to the "16M CAL." tab
  CteTab* tab_cte = nullptr;
  Xtal32kTab* tab_cal32k = nullptr;
  RegRwTab* tab_reg = nullptr;
  ChipTestTab* tab_chip_test = nullptr;
  SweepTab* tab_sweep = nullptr;
  // Set by the entry with --sim: starts the virtual golden unit and gives its port.
  std::function<std::string()> sim_golden_port;
  ChipTestLineTab* tab_chip_test_line = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void add_tab(QWidget* page, const char* title);
  void add_lazy_tab(QWidget* page, const char* title, std::function<void()> build);
  void load_chip_test_line(chip_test::TestSuiteParser suite, ChipFamily family);
  void set_tab_shown(QWidget* page, bool shown);
  void leave_room_for_messages();

  SharedState shared_;
  std::vector<PortEntry> pinned_ports_;
  PortSource port_source_ = present_ports;
  std::shared_ptr<PortScan> initial_scan_;
  std::vector<ChipChangeCallback> chip_change_callbacks;
  LazyPages* lazy_pages_ = nullptr;
  bool closing_ = false;
};

}  // namespace guitk
