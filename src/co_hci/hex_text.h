#pragma once
// Byte strings as the diagnostic lines, the ATE tag and the virtual chip's trace show them.
#include <string>

#include "co_hci/hci_command.h"

// Lower-case, two digits per byte, no separators: "040e0401030c00".
std::string hex_compact(const Bytes& bytes);
// Upper-case, each byte followed by a blank: "01 03 0C 00 ".
std::string hex_spaced(const Bytes& bytes);
// Upper-case, blanks between the bytes only: "01 03 0C 00".
std::string hex_words(const Bytes& bytes);
// A number of seconds as a person writes it: 5, 0.5, 2.25.
std::string seconds_text(double seconds);
