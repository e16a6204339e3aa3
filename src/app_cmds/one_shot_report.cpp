#include "app_cmds/one_shot_report.h"

#include <algorithm>

#include "utility/dbg_print.h"

namespace app_cmds {

namespace {

constexpr const char* LINE_SEPARATOR = "; ";
constexpr const char* UNEXPLAINED_FAILURE = "the command failed";

// A line said again (several waits ended by one stop) is given once.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    if (std::find(lines.begin(), lines.begin() + i, lines[i]) == lines.begin() + i)
      text += (text.empty() ? "" : LINE_SEPARATOR) + lines[i];
  return text;
}

}  // namespace

OneShotReport::OneShotReport(std::string command) : command_(std::move(command)) {
  listener_ = dbg::add_listener([this](int level, const std::string& msg) {
    const bool error = level == static_cast<int>(DbgLevel::ERROR);
    if (!error && level != static_cast<int>(DbgLevel::WARN)) return;
    std::lock_guard lock(mutex_);
    (error ? errors_ : warnings_).push_back(msg);
  });
}

OneShotReport::~OneShotReport() { dbg::remove_listener(listener_); }

void OneShotReport::finish(bool ok, const CommandResult& result) {
  std::lock_guard lock(mutex_);
  ok_ = ok;
  result_ = result;
}

// The ERROR lines say why; a device that failed its test says it in the result; some refusals
// (no chip family chosen) are only warned about.
std::string OneShotReport::error_text() const {
  if (!errors_.empty()) return joined(errors_);
  if (!result_.failure().empty()) return result_.failure();
  if (!warnings_.empty()) return joined(warnings_);
  return UNEXPLAINED_FAILURE;
}

std::string OneShotReport::json() const {
  std::lock_guard lock(mutex_);
  CommandResult report = result_;
  report.set("command", command_);
  report.set("ok", ok_);
  if (!ok_) report.set("error", error_text());
  return report.json();
}

}  // namespace app_cmds
