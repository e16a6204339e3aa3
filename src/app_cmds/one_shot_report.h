#pragma once
// The outcome of one one-shot command as one JSON object, for scripts: the command, whether it
// succeeded, the values it gave and, when it failed, why. The ERROR (or else WARN) lines printed
// while the report lives are the why, so a failure before the command could even run (a port
// that does not open) is reported the same way.
#include <mutex>
#include <string>
#include <vector>

#include "app_cmds/command_result.h"

namespace app_cmds {

class OneShotReport {
 public:
  explicit OneShotReport(std::string command);
  ~OneShotReport();
  OneShotReport(const OneShotReport&) = delete;
  OneShotReport& operator=(const OneShotReport&) = delete;

  // Until this is called the command counts as failed.
  void finish(bool ok, const CommandResult& result);
  // One line, without its line break. "command", "ok" and "error" are the report's own names:
  // no value takes their place.
  std::string json() const;

 private:
  std::string error_text() const;

  mutable std::mutex mutex_;  // ERROR lines may come from the transport's thread
  const std::string command_;
  bool ok_ = false;
  CommandResult result_;
  std::vector<std::string> errors_, warnings_;
  int listener_ = 0;
};

}  // namespace app_cmds
