#pragma once
// The settings file of the connection panel: read with the usual INI rules, written in one
// fixed form.
#include <map>
#include <optional>
#include <string>

// The section and keys that keep the window's port, speed, flow control and platform.
inline constexpr const char* INI_SECTION = "uartsave";
inline constexpr const char* INI_NAME_COM = "com";
inline constexpr const char* INI_NAME_BAUDRATE = "baudrate";
inline constexpr const char* INI_NAME_CTSRTS = "ctsrts";
inline constexpr const char* INI_NAME_PLATFORM = "platform";

// Keys in lower case; only the keys the file holds.
using IniSection = std::map<std::string, std::string>;

struct SettingsRead {
  std::optional<IniSection> section;  // absent when the file or the section is missing
  std::string problem;                // why the file could not be used; empty when it could
  bool unreadable = false;            // the file exists but cannot be read
};

// A missing file reads as empty; a file that does not parse is ignored as a whole.
SettingsRead read_settings_file(const std::string& path, const std::string& section_name);

struct UartProfile {
  std::string com;
  int baudrate = 0;
  int ctsrts = 0;
  int platform = 0;
};

std::string format_settings(const UartProfile& profile);
// Replaces the whole file; false with `error` set when it cannot be written.
bool write_settings_file(const std::string& path, const UartProfile& profile, std::string* error);

// The value of `key` as a whole number; nothing when it is missing or not one.
std::optional<long long> section_number(const IniSection& section, const std::string& key);
