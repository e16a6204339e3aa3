#pragma once
// A virtual chip serving on its pseudo-terminal, with the host's end opened on its link path.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "chipsim/virtual_chip.h"
#include "host_port.h"

namespace chipsim_test {

class ChipOnPty : public ::testing::Test {
 protected:
  virtual chipsim::ChipConfig config() const {
    chipsim::ChipConfig c;
    c.mcu_seconds_per_32_iterations = 0.02;
    return c;
  }
  void SetUp() override {
    chip = std::make_unique<chipsim::VirtualChip>(config());
    chip->start();
    host = std::make_unique<HostPort>(chip->port_path());
  }
  void TearDown() override {
    host.reset();
    chip.reset();
  }

  std::unique_ptr<chipsim::VirtualChip> chip;
  std::unique_ptr<HostPort> host;
};

using CommandFactory = std::function<std::unique_ptr<HciCommand>()>;

template <class Command, class... Args>
CommandFactory make(Args... args) {
  return [=] { return std::make_unique<Command>(args...); };
}

}  // namespace chipsim_test
