// The shipped example: its suite and its Python utility, run end to end against the virtual
// chip, with the utility told to fail one memory pattern.
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <cstdlib>

#include "chip_test_fixture.h"
#include "chip_test/suite_loading.h"

namespace {

using chip_test::ResultKey;

using ChipTestExample = ChipTestFixture;

TEST_F(ChipTestExample, ExampleSuiteAndUtilityRunAgainstTheVirtualChip) {
  // The system's interpreter when there is one: wrappers on the path can take a second to start.
  const QString python =
      QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : QStandardPaths::findExecutable("python3");
  if (python.isEmpty()) GTEST_SKIP() << "no python3";
  setenv("HARNEL_UTIL_SECONDS", "0", 1);
  setenv("HARNEL_UTIL_EXIT", "test rram 0x55=1", 1);
  chip_test::TestSuiteParser suite(SONDEL_EXAMPLES_DIR "/chip_test_suite.xml", nullptr);
  EXPECT_TRUE(chip_test::suite_warnings(suite).empty());
  set_family(chip_test::chip_family_for_platform(suite.platform()));
  chip_test::ChipTestTimings timings;
  timings.wait = [](double) {};
  cycle = std::make_unique<chip_test::ChipTest>(
      suite, std::make_unique<chip_test::HarnelUtil>(chip_test::HarnelCommand{python.toStdString(), {SONDEL_EXAMPLES_DIR "/harnel_util"}}),
      display, *stops, timings, dir());
  run_cycle();
  unsetenv("HARNEL_UTIL_SECONDS");
  unsetenv("HARNEL_UTIL_EXIT");

  EXPECT_EQ(cycle->results()[ResultKey::SRAM], " Pass:0x55 Pass:0xaa");
  EXPECT_EQ(cycle->results()[ResultKey::RRAM], " Fail:0x55 Pass:0xaa");
  EXPECT_EQ(cycle->results()[ResultKey::TS_SERIAL], "0102030a0b0c");
  EXPECT_EQ(cycle->results()[ResultKey::GPIO], "Pass");
  EXPECT_EQ(cycle->results()[ResultKey::MCU], "Pass: 217");
  EXPECT_EQ(display.status(), "doing Tx, please check power measurement");
  EXPECT_EQ(shell->state, app_cmds::TestState::TX_DUTY);
}

}  // namespace
