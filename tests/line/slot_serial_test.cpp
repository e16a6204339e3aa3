// Serial numbers from "serial_number.txt" are taken and advanced under a lock, so two programs
// (and two slots) in one folder never write the same device's file twice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "chip_test/result_log.h"
#include "chip_test/serial_number.h"
#include "line_support.h"

namespace {

TEST(SlotSerialNumbers, TwoProgramsTakeDistinctNumbersFromOneFile) {
  Scratch scratch;
  scratch.write("serial_number.txt", "100\n");
  constexpr int PROGRAMS = 2, CYCLES = 60;
  std::vector<pid_t> children;
  for (int program = 0; program < PROGRAMS; ++program) {
    const pid_t pid = fork();
    if (pid == 0) {
      const chip_test::ResultLog log(scratch.path());
      chip_test::ChipTestResults results;  // no ATE tag: the number comes from the file
      int failures = 0;
      for (int i = 0; i < CYCLES; ++i) {
        chip_test::SavedLog saved;
        failures += log.save_chip_test_log(results, &saved).has_value() || !saved.from_file;
        // The file also names the writer, so a number taken twice would show.
        std::ofstream(scratch.path() / ("taken_" + saved.serial + "_" + std::to_string(getpid()))) << "";
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> serials;
  int taken = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("taken_", 0) != 0) continue;
    ++taken;
    serials.insert(name.substr(6, name.find('_', 6) - 6));
  }
  EXPECT_EQ(taken, PROGRAMS * CYCLES);
  EXPECT_EQ(serials.size(), size_t(PROGRAMS * CYCLES));  // no number taken twice
  EXPECT_EQ(*serials.begin(), "100");
  EXPECT_EQ(*serials.rbegin(), "219");
  EXPECT_EQ(chip_test::read_serial_number(scratch.path()).serial, "220");
}

}  // namespace
