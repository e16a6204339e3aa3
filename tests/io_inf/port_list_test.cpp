// The port list's order and the text of its entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_inf/port_list.h"

namespace {

TEST(PortList, SortsByTheNumberInTheNameThenByName) {
  std::vector<PortEntry> ports = {{"COM10", "USB Serial"}, {"COM2", "Board"},          {"/dev/ttyUSB1", "FT232"},
                                  {"COM1", ""},            {"/dev/ttyACM0", "CDC"},    {"console", "no digits"},
                                  {"/dev/serial/by-id/usb-A123456789012345678901234-if00", "long number"}};
  sort_ports(ports);
  std::vector<std::string> texts;
  for (const auto& port : ports) texts.push_back(port_display_text(port));
  // Equal numbers fall back to the lower-case name, where "/dev/..." comes before "com...".
  EXPECT_EQ(texts, (std::vector<std::string>{"/dev/ttyACM0 - CDC", "console - no digits", "/dev/ttyUSB1 - FT232", "COM1",
                                             "COM2 - Board", "COM10 - USB Serial",
                                             "/dev/serial/by-id/usb-A123456789012345678901234-if00 - long number"}));
  EXPECT_EQ(port_name_of("COM4 - Board"), "COM4");
  EXPECT_EQ(port_name_of("COM1"), "COM1");
}

}  // namespace
