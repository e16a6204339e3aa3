#pragma once
// The values one shell command gave, by name, for a caller that hands them on (the one-shot
// --json report); the diagnostic lines stay what a person reads. A name ends in its unit where
// the value has one (frequency_offset_hz, per_pct), as the sweep's CSV columns do.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app_cmds {

class CommandResult {
 public:
  void clear() { *this = CommandResult{}; }

  // Whole numbers stay whole (a register value, a packet count), whatever their C++ type.
  template <std::integral Number>
    requires(!std::same_as<Number, bool>)
  void set(const std::string& name, Number value) {
    values_[name] = static_cast<int64_t>(value);
  }
  void set(const std::string& name, double value) { values_[name] = value; }
  void set(const std::string& name, bool value) { values_[name] = value; }
  void set(const std::string& name, const std::string& text) { values_[name] = text; }
  void set(const std::string& name, const char* text) { values_[name] = std::string(text); }
  // What was not measured is null, so every row of a table has the same names.
  template <class T>
  void set(const std::string& name, const std::optional<T>& value) {
    if (value) set(name, *value);
    else values_[name] = std::monostate{};
  }
  // A table under one name (a sweep's rows), one result per row.
  void add_row(const std::string& table, const CommandResult& row);

  // Why the command failed when no ERROR line says it: a device that failed its test.
  void set_failure(const std::string& text) { failure_ = text; }
  const std::string& failure() const { return failure_; }

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  // The values as one JSON object on one line, without a line break.
  std::string json() const;

 private:
  using Rows = std::vector<CommandResult>;
  using Value = std::variant<std::monostate, int64_t, double, bool, std::string, Rows>;
  friend struct JsonWriter;

  std::map<std::string, Value> values_;
  std::string failure_;
};

}  // namespace app_cmds
