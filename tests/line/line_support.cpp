/*
 * Provides the scratch-folder helpers, the suite text and the status display that the line tests
 * share. A `Scratch` owns one temporary directory, and its methods build every file name from
 * `path()`, so scripts, reads and writes meet in that folder. `LastStatusDisplay` stores only the
 * latest status text, behind a mutex, and ignores all other display calls.
 */
#include "line_support.h"

#include <sys/stat.h>

#include <iterator>
#include <sstream>

// The pins 2,3,8,9 become the GPIO pairs [[2,3],[8,9]] in the record tests, and the score
// thresholds 190 and 240 become the low and high of mcu_score.
const char* const LINE_SUITE_XML = R"(<chip_test><PLATFORM name="QV-D"/><BOARD name="evk"/>
<test_case name="Memory Test"><description>m</description>
  <enable_items><item>sram</item><item>flash</item></enable_items></test_case>
<test_case name="Get ATE Tag"><description>t</description></test_case>
<test_case name="IO Test"><description>g</description>
  <pin_pairs><pin>2</pin><pin>3</pin><pin>8</pin><pin>9</pin></pin_pairs>
  <reset_after_gpio>false</reset_after_gpio><delay_after_reset>0</delay_after_reset></test_case>
<test_case name="MCU Test"><description>c</description>
  <cpu_clock_mhz>40</cpu_clock_mhz><iterations>20</iterations>
  <score_thrd_upper>240</score_thrd_upper><score_thrd_lower>190</score_thrd_lower></test_case>
<test_case name="Power/RF Test"><description>p</description>
  <tx_channel>19</tx_channel><tx_pwr_idx>0</tx_pwr_idx><tx_infinite>false</tx_infinite><rx_channel>19</rx_channel></test_case>
</chip_test>)";

std::string Scratch::script(const std::string& name, const std::string& body) const {
  const std::string file = (path() / name).string();
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete on disk before chmod makes it executable and before any caller runs it.
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  ::chmod(file.c_str(), 0755);
  return file;
}

std::string Scratch::read(const std::string& name) const {
  std::ifstream in(path() / name, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Scratch::lines(const std::string& name) const {
  std::istringstream in(read(name));
  std::vector<std::string> all;
  // A final line without a newline is still kept, and a trailing newline adds no empty line.
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

void Scratch::write(const std::string& name, const std::string& content) const {
  // Replaces any earlier content and adds no newline, so a test can leave a file with a torn,
  // unterminated tail.
  std::ofstream(path() / name, std::ios::binary) << content;
}

void LastStatusDisplay::show_status(const std::string& text) {
  // The status can be set from a slot's thread while the test thread reads it through status().
  std::lock_guard lock(mutex_);
  status_ = text;
}

std::string LastStatusDisplay::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}
