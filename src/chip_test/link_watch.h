#pragma once
// Whether the port a chip test cycle started on is still the same live link: closed (Close COM,
// the window closing) or lost (an unplug, even when it came back) since the cycle's Start, every
// later exchange says nothing about the device on the board.
#include <cstdint>
#include <optional>
#include <string>

#include "app_cmds/app_shell.h"

namespace chip_test {

class LinkWatch {
 public:
  LinkWatch() = default;  // watches nothing: never lost
  explicit LinkWatch(app_cmds::AppShell* engine)
      : engine_(engine), losses_at_start_(engine ? engine->worker().links_lost() : 0) {}

  // What happened to the link, or nothing while it is the one the cycle started on.
  std::optional<std::string> lost() const {
    if (!engine_) return std::nullopt;
    HciUartWorker& link = engine_->worker();
    if (link.waits_ended()) return "the port was closed during the cycle";
    if (link.links_lost() != losses_at_start_ || !link.com_is_open()) return "the port was lost during the cycle";
    return std::nullopt;
  }

 private:
  app_cmds::AppShell* engine_ = nullptr;
  uint64_t losses_at_start_ = 0;
};

}  // namespace chip_test
