#pragma once
// Edit-time limits of the calibration entries: each takes the entry's text after an edit and
// gives the text the entry should hold, so a half-typed value never becomes malformed.
#include <string>

// One byte in hexadecimal: non-hex text empties the entry, more than two digits are cut.
std::string character_limit(const std::string& text);
// A BLE channel index 0 to 39.
std::string ble_channel_limit(const std::string& text);
// A signed frequency delta in hertz; a lone minus sign may stand while typing.
std::string ble_delta_freq_limit(const std::string& text);
