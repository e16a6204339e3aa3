/*
 * Reads the connection panel's settings from an INI file and writes them back in one fixed layout.
 * read_settings_file loads the whole file into memory and hands it to INIReader. It then copies
 * out only those SETTING_KEYS that the named section holds. format_settings builds the text that
 * write_settings_file passes to atomic_file::write_file_whole, which replaces the file.
 * section_number turns one kept value into a whole number through parse_whole_number.
 */
#include "io_inf/settings_file.h"

#include <INIReader.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui_res/number_text.h"
#include "utility/atomic_file.h"

namespace {

const char* const SETTING_KEYS[] = {INI_NAME_COM, INI_NAME_BAUDRATE, INI_NAME_CTSRTS, INI_NAME_PLATFORM};

// The directory check comes before opening, so a directory gets its own message rather than
// whatever the stream reports.
std::optional<std::string> read_whole_file(const std::string& path, std::string* problem) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *problem = "it is a directory";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    *problem = "read error";
    return std::nullopt;
  }
  return content.str();
}

}  // namespace

SettingsRead read_settings_file(const std::string& path, const std::string& section_name) {
  SettingsRead result;
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, gives an empty result: no section,
  // no problem text, and unreadable left false.
  if (!std::filesystem::exists(path, ec)) return result;
  std::string problem;
  const auto content = read_whole_file(path, &problem);
  if (!content) {
    result.unreadable = true;
    result.problem = "cannot read " + path + ": " + problem;
    return result;
  }
  // Parsed from the text already in memory, so the file is opened only once.
  const INIReader reader(content->data(), content->size());
  if (reader.ParseError() != 0) {
    result.problem = path + " is not a settings file (line " + std::to_string(reader.ParseError()) + ")";
    return result;
  }
  if (!reader.HasSection(section_name)) return result;
  IniSection section;
  // Only the known keys are copied, so any other key in the section is ignored and never reaches
  // the caller.
  for (const char* key : SETTING_KEYS)
    if (reader.HasValue(section_name, key)) section[key] = reader.Get(section_name, key, "");
  result.section = std::move(section);
  return result;
}

std::string format_settings(const UartProfile& profile) {
  std::ostringstream out;
  out << '[' << INI_SECTION << "]\n"
      << INI_NAME_COM << " = " << profile.com << '\n'
      << INI_NAME_BAUDRATE << " = " << profile.baudrate << '\n'
      << INI_NAME_CTSRTS << " = " << profile.ctsrts << '\n'
      << INI_NAME_PLATFORM << " = " << profile.platform << '\n'
      << '\n';
  return out.str();
}

bool write_settings_file(const std::string& path, const UartProfile& profile, std::string* error) {
  const auto failure = atomic_file::write_file_whole(path, format_settings(profile));
  if (failure) *error = *failure;
  return !failure;
}

std::optional<long long> section_number(const IniSection& section, const std::string& key) {
  const auto found = section.find(key);
  if (found == section.end()) return std::nullopt;
  return parse_whole_number(found->second);
}
