/*
 * Supports the chip test fixture: a display that keeps, under one mutex, everything the cycle
 * shows, radio stops that log each call before passing it to the shell, and a fixture that writes
 * a shell script and a rules file into a temporary directory to act as the manufacturing utility.
 * SetUp has to run before anything uses dir(), because it writes both files and builds the stops
 * from the shell. make_cycle builds a ChipTest from suite text, and run_cycle presses Start and
 * blocks until the run ends.
 */
#include "chip_test_fixture.h"

#include "process_watch.h"

#include <QThread>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

using chip_test::ResultKey;
using chip_test::Verdict;
using chip_test::VerdictPair;

const char* const MEMORY_ALL_CASE = R"(<test_case name="Memory Test"><description>memories</description>
  <enable_items><item>flash</item><item>rram</item><item>sram</item></enable_items></test_case>)";
const char* const ATE_CASE = R"(<test_case name="Get ATE Tag"><description>tag</description></test_case>)";
// Tests edit these cases by finding literal markers such as ">4<", ">60<" and ">7<", so each
// marker has to appear only once in its case.
const char* const IO_CASE = R"(<test_case name="IO Test"><description>gpio</description>
  <pin_pairs><pin>2</pin><pin>3</pin><pin>8</pin><pin>9</pin></pin_pairs>
  <reset_after_gpio>true</reset_after_gpio><delay_after_reset>4</delay_after_reset></test_case>)";
const char* const MCU_CASE = R"(<test_case name="MCU Test"><description>bench</description>
  <cpu_clock_mhz>10</cpu_clock_mhz><iterations>40</iterations>
  <score_thrd_upper>60</score_thrd_upper><score_thrd_lower>40</score_thrd_lower></test_case>)";
const char* const POWER_CASE = R"(<test_case name="Power/RF Test"><description>current</description>
  <tx_channel>5</tx_channel><tx_pwr_idx>0</tx_pwr_idx><tx_infinite>false</tx_infinite><rx_channel>7</rx_channel></test_case>)";

namespace {

// Records "$*" and picks its status from the rules by how often these arguments came before.
const char* const SCRIPT = R"(log=$1; rules=$2; shift 2
echo "$*" >> "$log"
calls=$(grep -cxF -- "$*" "$log")
status=0
while IFS='=' read -r args codes; do
  if [ "$args" = "$*" ]; then
    set -- $codes
    i=1
    while [ "$i" -lt "$calls" ] && [ "$#" -gt 1 ]; do shift; i=$((i+1)); done
    status=$1
    break
  fi
done < "$rules"
if [ "$status" = hang ]; then
  sleep 1000 >/dev/null 2>&1 & echo $! > "$log.hung"
  wait
fi
exit "$status"
)";

}  // namespace

// Appends, so statuses() keeps the whole history while status() returns only the latest line.
void RecordingDisplay::show_status(const std::string& text) {
  std::lock_guard lock(mutex_);
  statuses_.push_back(text);
}
// Overwrites per key, so only the last text shown for an area is kept.
void RecordingDisplay::show_result(ResultKey key, const std::string& text) {
  std::lock_guard lock(mutex_);
  results_[key] = text;
}
void RecordingDisplay::show_check(VerdictPair, Verdict, bool) {}
void RecordingDisplay::enable_pair(VerdictPair pair, bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_[pair] = enabled;
}
void RecordingDisplay::show_button(const std::string& text) {
  std::lock_guard lock(mutex_);
  button_ = text;
}
void RecordingDisplay::show_failure(const std::string& text) {
  std::lock_guard lock(mutex_);
  failures_.push_back(text);
}
std::vector<std::string> RecordingDisplay::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}
std::string RecordingDisplay::status() const {
  std::lock_guard lock(mutex_);
  return statuses_.empty() ? "" : statuses_.back();
}
std::string RecordingDisplay::result(ResultKey key) const {
  std::lock_guard lock(mutex_);
  auto found = results_.find(key);
  return found == results_.end() ? "" : found->second;
}
// A pair never passed to enable_pair counts as disabled.
bool RecordingDisplay::enabled(VerdictPair pair) const {
  std::lock_guard lock(mutex_);
  auto found = enabled_.find(pair);
  return found != enabled_.end() && found->second;
}
std::string RecordingDisplay::button() const {
  std::lock_guard lock(mutex_);
  return button_;
}
std::vector<std::string> RecordingDisplay::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void ShellStops::do_stoptx() {
  calls.push_back("stoptx");
  shell_.do_stoptx();
}
void ShellStops::do_stoprx() {
  calls.push_back("stoprx");
  shell_.do_stoprx();
}

chipsim::ChipConfig ChipTestFixture::chip_config() const {
  chipsim::ChipConfig config;
  config.ate_tag = "0102030a0b0c";
  config.mcu_seconds_per_32_iterations = 0.01;
  return config;
}

// The base SetUp comes first because the shell used by the stops comes from it. The empty rules
// file must exist: with no matching rule, every call exits with 0.
void ChipTestFixture::SetUp() {
  SimFixture::SetUp();
  ASSERT_TRUE(tmp_.isValid());
  std::ofstream(dir() + "/util.sh") << SCRIPT;
  set_rules("");
  set_family(ChipFamily::TIBRO_1X);
  stops = std::make_unique<ShellStops>(*shell);
}

// The cycle is dropped before the base teardown, so a run still going ends while the shell and
// display it uses still exist.
void ChipTestFixture::TearDown() {
  cycle.reset();  // waits for a run still going
  SimFixture::TearDown();
}

// With the default platform this gives `<chip_test><PLATFORM name="QV-D"/><BOARD
// name="evk"/>…</chip_test>`, and the board name is why the calls read "test evk sram 0x55".
std::string ChipTestFixture::suite_xml(const std::string& cases, const std::string& platform) {
  return "<chip_test><PLATFORM name=\"" + platform + "\"/><BOARD name=\"evk\"/>" + cases + "</chip_test>";
}

void ChipTestFixture::set_rules(const std::string& rules) const { std::ofstream(dir() + "/rules") << rules; }

// The script shifts away its first two arguments, so the calls file holds only what the cycle
// passed.
chip_test::HarnelCommand ChipTestFixture::scripted_utility() const {
  return {"sh", {dir() + "/util.sh", dir() + "/calls", dir() + "/rules"}};
}

pid_t ChipTestFixture::hung_pid() const { return read_pid(dir() + "/calls.hung"); }

// Polls every 5 ms with no time limit and counts whole-line matches; for example, ("reset evk", 2)
// returns once the second reset has been recorded.
void ChipTestFixture::await_call(const std::string& call, size_t times) const {
  for (;;) {
    const std::vector<std::string> calls = utility_calls();
    if (static_cast<size_t>(std::count(calls.begin(), calls.end(), call)) >= times) return;
    QThread::msleep(5);
  }
}

// A missing calls file gives an empty list.
std::vector<std::string> ChipTestFixture::utility_calls() const {
  std::ifstream in(dir() + "/calls");
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

chip_test::ChipTest& ChipTestFixture::make_cycle(const std::string& cases,
                                                 std::unique_ptr<chip_test::ManufacturingUtility> utility,
                                                 bool real_delay) {
  if (!utility) utility = std::make_unique<chip_test::HarnelUtil>(scripted_utility());
  chip_test::ChipTestTimings timings;
  // The wait function keeps its default here, so only waits that are not zeroed, which is the IO
  // reset delay, are actually slept.
  if (real_delay) {
    // Only the suite's delay after the IO reset is spent, in seconds.
    timings.retry_wait_s = timings.item_wait_s = timings.memory_end_wait_s = timings.mcu_wait_s = 0;
  } else {
    // Guarded by waits_mutex_, because waits() may read the list while the run is still adding to
    // it.
    timings.wait = [this](double seconds) {
      std::lock_guard lock(waits_mutex_);
      waits_.push_back(seconds);
    };
  }
  cycle = std::make_unique<chip_test::ChipTest>(chip_test::TestSuiteParser::from_text(suite_xml(cases), "suite.xml"),
                                                std::move(utility), display, *stops, timings, dir());
  return *cycle;
}

std::shared_ptr<app_cmds::AppShell> ChipTestFixture::engine() const {
  // The no-op deleter lets the cycle hold the shell without owning it; the fixture still owns the
  // shell.
  return std::shared_ptr<app_cmds::AppShell>(shell.get(), [](app_cmds::AppShell*) {});
}

void ChipTestFixture::press_start_stop() { cycle->do_start_chip_test(engine()); }

void ChipTestFixture::run_cycle() {
  press_start_stop();
  cycle->wait_for_run();
}

std::vector<double> ChipTestFixture::waits() const {
  std::lock_guard lock(waits_mutex_);
  return waits_;
}

// Reads in binary so the "\r\n" line ends of result logs are kept; a missing file gives "".
std::string ChipTestFixture::file(const std::string& name) const {
  std::ifstream in(dir() + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
