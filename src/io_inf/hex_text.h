#pragma once
// Byte strings as the transport's diagnostic lines show them.
#include <string>

#include "co_hci/hci_command.h"

// Lower-case, two digits per byte, no separators: "040e0401030c00".
std::string hex_compact(const Bytes& bytes);
// Upper-case, each byte followed by a blank: "01 03 0C 00 ".
std::string hex_spaced(const Bytes& bytes);
// A number of seconds as a person writes it: 5, 0.5, 2.25.
std::string seconds_text(double seconds);
