/*
 * Times register reads through the full shell against a virtual chip for two seconds and prints
 * the mean microseconds per read.
 */
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include "app_cmds/app_shell.h"
#include "chipsim/virtual_chip.h"
int main() {
  int null = ::open("/dev/null", O_WRONLY); ::dup2(null, 2);
  chipsim::VirtualChip chip; chip.start();
  TransportTimings t; t.open_settle_s = 0;
  app_cmds::EngineTimings e;
  app_cmds::AppShell shell(chip.port_path(), 460800, false, t, e);
  shell.memory_write(0x20000100, 5);
  auto start = std::chrono::steady_clock::now(); int n = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) { shell.memory_read(0x20000100); ++n; }
  // 2e6 is the two-second window in microseconds, so dividing by the read count gives the mean
  // time of one read.
  std::printf("%.1f us\n", 2e6 / n);
}
