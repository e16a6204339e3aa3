#pragma once
// The serial ports offered in the port list: their order and the text each entry shows.
#include <functional>
#include <future>
#include <string>
#include <vector>

struct PortEntry {
  std::string device;       // the name the port is opened by
  std::string description;  // may be empty
};

// The device name, then " - " and the description when there is one.
std::string port_display_text(const PortEntry& port);
// The port name within an entry's text: everything up to the first blank.
std::string port_name_of(const std::string& display_text);
// Numbered ports in number order (COM2 before COM10), then by lower-case name.
void sort_ports(std::vector<PortEntry>& ports);
// Where the port list comes from: the serial library, or a fixed list in tests.
using PortSource = std::function<std::vector<PortEntry>()>;
// The serial ports the serial library finds on this machine.
std::vector<PortEntry> present_ports();
// Listing the ports present takes tens of milliseconds. A scan started early runs on another
// thread beside the window's start, and the window collects it once it is done.
class PortScan {
 public:
  explicit PortScan(PortSource source = present_ports);
  bool ready() const;
  std::vector<PortEntry> take();  // waits when the scan is still running

 private:
  std::future<std::vector<PortEntry>> result_;
};

// The display texts of the ports from `source` (the ports present by default), sorted.
std::vector<std::string> enum_comport(const PortSource& source = present_ports);
