/*
 * Lists, sorts and labels serial ports for the port list. present_ports asks the serial library
 * (port name on Windows, system location elsewhere); PortScan runs any source once on its own
 * thread through std::async and hands its result over in take(); enum_comport sorts a source's
 * entries and turns each into its display text. Sorting compares a key of all the digits in the
 * device name, then the lower-case name.
 */
#include "io_inf/port_list.h"

#include <QSerialPortInfo>
#ifdef __linux__
#include <sys/resource.h>
#endif
#include <algorithm>
#include <cctype>
#include <chrono>
#include <tuple>

#include "utility/dbg_print.h"

namespace {

// All decimal digits of the name taken together, as a number of any size: compared by the
// count of significant digits first and then digit by digit, so no name can overflow it.
std::string significant_digits(const std::string& name) {
  // Example: "tty01s2" collects "012", drops the leading zero and gives "12"; a name with no
  // digits or only zeros gives the empty string.
  std::string digits;
  for (char c : name)
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  const auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string() : digits.substr(first);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct PortSortKey {
  std::string number;
  std::string name;
  // The digit count comes first, so "2" (one digit) sorts before "10" (two digits). An empty
  // number has size zero, so names without digits come before every numbered one.
  bool operator<(const PortSortKey& other) const {
    return std::forward_as_tuple(number.size(), number, name) <
           std::forward_as_tuple(other.number.size(), other.number, other.name);
  }
};

#ifdef __linux__
constexpr int SCAN_NICENESS = 10;
#endif

PortSortKey sort_key(const PortEntry& port) { return {significant_digits(port.device), lower(port.device)}; }

}  // namespace

std::vector<PortEntry> present_ports() {
  std::vector<PortEntry> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
    const QString device = info.portName();
#else
    const QString device = info.systemLocation();
#endif
    ports.push_back({device.toStdString(), info.description().toStdString()});
  }
  return ports;
}

PortScan::PortScan(PortSource source)
    : result_(std::async(std::launch::async, [source = std::move(source)] {
#ifdef __linux__
        // The scan yields to the thread that builds the window when they share a busy core.
        setpriority(PRIO_PROCESS, 0, SCAN_NICENESS);
#endif
        return source();
      })) {}

// A zero wait only polls the future; it never blocks.
bool PortScan::ready() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

// Blocks until the scan finishes and rethrows whatever the source threw; a std::future yields its
// value once, so take() is for one call only.
std::vector<PortEntry> PortScan::take() { return result_.get(); }

std::string port_display_text(const PortEntry& port) {
  return port.description.empty() ? port.device : port.device + " - " + port.description;
}

// When there is no blank, find gives npos and the whole text is returned.
std::string port_name_of(const std::string& display_text) { return display_text.substr(0, display_text.find(' ')); }

void sort_ports(std::vector<PortEntry>& ports) {
  // Stable: entries with equal keys, such as "COM3" and "com3", keep the order the source gave.
  // Keys are rebuilt on every comparison.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const PortEntry& a, const PortEntry& b) { return sort_key(a) < sort_key(b); });
}

std::vector<std::string> enum_comport(const PortSource& source) {
  dbg_print(DbgLevel::TRACE, "call enum_comport");
  std::vector<PortEntry> ports = source();
  sort_ports(ports);
  std::vector<std::string> texts;
  for (const PortEntry& port : ports) {
    dbg_print(DbgLevel::TRACE, "Device-" + port.device + ", description-" + port.description);
    texts.push_back(port_display_text(port));
  }
  return texts;
}
