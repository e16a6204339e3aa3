// The two channel-sounding background transmissions without a window, against the virtual chip:
// the hop order and its pass statuses, failed channels, the refusals, the stops with their one
// CS stop command, the retrigger's timing from the chip's journal, and the error path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cs_workers/hop_transmission.h"
#include "cs_workers/tx_retrigger.h"
#include "support/sim_fixture.h"

namespace {

using namespace std::chrono_literals;
using cs_workers::HopTransmission;
using cs_workers::TxRetrigger;

// LE CS Test and its end command, the opcodes used to filter the chip's journal.
constexpr uint16_t LE_CS_TEST = 0x2095;
constexpr uint16_t LE_CS_TEST_END = 0x2096;
// Positions in the LE CS Test parameters.
constexpr size_t TX_POWER = 14, T_SW_TIME = 19, ANTENNA_CONFIG = 20, CHANNEL = 31, TONE_EXTENSION = 32;

// Keeps each status text with its arrival time under one mutex, so the test thread can read them
// while the workers write.
class RecordingSink : public cs_workers::CsStatusSink {
 public:
  void set_status(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
      times_.push_back(std::chrono::steady_clock::now());
    }
    // Notifies after the lock is released, so a woken wait_for can take the lock at once.
    changed_.notify_all();
  }
  // When each status with this text arrived.
  std::vector<std::chrono::steady_clock::time_point> times_of(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::steady_clock::time_point> found;
    for (size_t i = 0; i < texts_.size(); ++i)
      if (texts_[i] == text) found.push_back(times_[i]);
    return found;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::string last() const {
    std::lock_guard lock(mutex_);
    return texts_.empty() ? std::string() : texts_.back();
  }
  // Returns true once the text has arrived at any time, not only as the latest status, and false
  // after the time-out.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::ranges::count(texts_, text) > 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

class CsWorkerTest : public SimFixture {
 protected:
  // A loaded machine (or a sanitizer build) may take longer than the short test time-out for an
  // answer; only the tests that silence the chip want the time-out short.
  void SetUp() override {
    SimFixture::SetUp();
    shell->timings.cs_timeout_s = PATIENT_TIMEOUT_S;
  }
  // For tests where the chip leaves a command unanswered, so the failure arrives within the test.
  void short_time_out() { shell->timings.cs_timeout_s = TEST_HCI_TIMEOUT_S; }
  static constexpr double PATIENT_TIMEOUT_S = 2.0;

  // Uses the aliasing constructor with an empty owner: the pointer reaches the fixture's shell but
  // owns nothing. No worker can delete the shell, and the fixture must outlive the workers.
  cs_workers::EngineSource engine_source() {
    // Not owning: the fixture keeps the engine.
    return [this] { return std::shared_ptr<app_cmds::AppShell>(std::shared_ptr<void>(), shell.get()); };
  }
  std::vector<chipsim::JournalEntry> commands(uint16_t opcode) const {
    std::vector<chipsim::JournalEntry> found;
    for (auto& entry : journal())
      if (entry.opcode == opcode) found.push_back(entry);
    return found;
  }
  std::vector<int> hop_channels_sent() const {
    std::vector<int> channels;
    // The channel is parameter byte 31, which is packet byte 35 (0x14 for channel 20) in the
    // packing tests, after the 4 header bytes.
    for (const auto& entry : commands(LE_CS_TEST)) channels.push_back(entry.params.at(CHANNEL));
    return channels;
  }
  // Polls the journal every millisecond until enough CS test commands have been sent, and returns
  // false at the time-out.
  bool wait_for_cs_tests(size_t count, std::chrono::milliseconds timeout = 10s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (commands(LE_CS_TEST).size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  template <class Worker>
  bool wait_until_ended(Worker& worker, std::chrono::milliseconds timeout = 5s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Polls until the worker's thread reports that it is no longer running.
    while (worker.worker().running()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  RecordingSink sink;
  // Shared with the workers, which read it while they run; tests change hop_power and
  // retrigger_interval_s mid-run.
  cs_workers::CsLiveSettings settings;
  cs_workers::CsWorkerTimings timings;
};

using HopWorkerTest = CsWorkerTest;
using RetriggerWorkerTest = CsWorkerTest;

TEST_F(HopWorkerTest, WalksTheCsChannelsInAscendingOrderPassAfterPass) {
  settings.hop_sleep_s = 0.001;
  HopTransmission hop(sink, engine_source(), settings);
  ASSERT_TRUE(hop.start());
  ASSERT_TRUE(wait_for_cs_tests(74));
  hop.stop(timings);

  // One pass covers channels 2 to 22 and 26 to 76, 21 + 51 = 72 commands. The first 74 commands
  // are that pass plus the start of the next, on 2 and 3.
  std::vector<int> expected;
  for (int ch = 2; ch <= 22; ++ch) expected.push_back(ch);
  for (int ch = 26; ch <= 76; ++ch) expected.push_back(ch);
  expected.push_back(2);
  expected.push_back(3);
  const std::vector<int> sent = hop_channels_sent();
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_EQ(std::vector<int>(sent.begin(), sent.begin() + 74), expected);
  // 0x7F is the hop power when the settings leave it unchanged.
  EXPECT_EQ(commands(LE_CS_TEST).front().params.at(TX_POWER), 0x7F);

  const auto texts = sink.texts();
  EXPECT_EQ(texts.front(), "Starting Hop TX...");
  // Completion is reported once, for the one full pass.
  EXPECT_EQ(std::ranges::count(texts, "Hop TX completed on all CHs"), 1);
  EXPECT_EQ(texts.back(), "Hop TX stopped successfully");
  EXPECT_TRUE(has_line(DbgLevel::INFO, "Start Hop Tx on channel 76"));
  // Exactly one CS stop is sent, after the last hop command.
  EXPECT_EQ(commands(LE_CS_TEST_END).size(), 1u);
  EXPECT_EQ(journal().back().opcode, LE_CS_TEST_END);
  EXPECT_FALSE(hop.hop_tx_running_cs_fcc());
}

TEST_F(HopWorkerTest, AFailingChannelIsListedOncePerPassAndTheHopGoesOn) {
  // The default failure leaves channel 30's command unanswered, so each try on it waits out the
  // short time-out.
  chip->fail_cs_test_on_channel(30);
  short_time_out();
  settings.hop_sleep_s = 0.001;
  HopTransmission hop(sink, engine_source(), settings);
  ASSERT_TRUE(hop.start());
  EXPECT_TRUE(sink.wait_for("Hop TX completed with failures on channels: 30"));
  // Waiting for "30, 30" needs a second pass, because the status gathers failures across passes.
  EXPECT_TRUE(sink.wait_for("Hop TX completed with failures on channels: 30, 30"));
  hop.stop(timings);

  EXPECT_GE(std::ranges::count(lines_at(DbgLevel::ERROR), "Hop TX failed on channel 30"), 2);
  const std::vector<int> sent = hop_channels_sent();
  const auto after_30 = std::ranges::find(sent, 30) + 1;
  ASSERT_NE(after_30, sent.end());
  EXPECT_EQ(*after_30, 31);  // the failure does not stop the hop
}

TEST_F(HopWorkerTest, ARefusedChannelIsFollowedByTheNextAtOnceAndAnAnsweredOneByThePause) {
  // Channel 2 is refused, not left unanswered, so no time-out is spent on it.
  chip->fail_cs_test_on_channel(2, chipsim::CsChannelFailure::REFUSE);
  settings.hop_sleep_s = 0.5;
  HopTransmission hop(sink, engine_source(), settings);
  ASSERT_TRUE(hop.start());
  ASSERT_TRUE(wait_for_cs_tests(3));
  hop.stop(timings);

  EXPECT_TRUE(has_line(DbgLevel::ERROR, "Hop TX failed on channel 2"));
  const auto sent = commands(LE_CS_TEST);
  // The second command goes to channel 3, not to a retry of channel 2.
  ASSERT_EQ(hop_channels_sent().at(1), 3);
  EXPECT_LT(sent[1].when - sent[0].when, 500ms) << "no pause after the refused channel 2";
  EXPECT_GE(sent[2].when - sent[1].when, 500ms) << "the pause after the answered channel 3";
}

TEST_F(HopWorkerTest, SecondStartAndIdleStopAreRefused) {
  settings.hop_sleep_s = 5.0;
  HopTransmission hop(sink, engine_source(), settings);
  // A stop before any start only warns and sends no CS stop.
  hop.stop(timings);
  EXPECT_EQ(sink.last(), "Hop TX is not running");
  EXPECT_TRUE(has_line(DbgLevel::WARN, "Hop TX is not running"));
  EXPECT_TRUE(commands(LE_CS_TEST_END).empty());

  ASSERT_TRUE(hop.start());
  // A second start while running is refused, and the first worker keeps going until the stop
  // below.
  EXPECT_FALSE(hop.start());
  EXPECT_EQ(sink.last(), "Hop TX already running");
  EXPECT_TRUE(has_line(DbgLevel::WARN, "Hop TX already running"));
  hop.stop(timings);
}

TEST_F(HopWorkerTest, StopDuringAPauseEndsTheWorkerAtOnceWithOneCsStop) {
  settings.hop_sleep_s = 5.0;
  timings.stop_wait_s = 2.0;  // shorter than the pause: only a cut-short pause ends in time
  HopTransmission hop(sink, engine_source(), settings);
  ASSERT_TRUE(hop.start());
  ASSERT_TRUE(wait_for_cs_tests(1));
  std::this_thread::sleep_for(20ms);  // the answer is in; the worker pauses
  hop.stop(timings);

  EXPECT_FALSE(has_line(DbgLevel::WARN, "Hop TX thread did not stop within timeout"));
  EXPECT_TRUE(has_line(DbgLevel::INFO, "Waiting for hop TX thread to stop..."));
  const auto texts = sink.texts();
  // These last two statuses show that the worker ended within the 2 s stop wait.
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
            (std::vector<std::string>{"User stopped Hop TX", "Hop TX stopped successfully"}));
  // Only one hop command went out before the pause, and the stop added the single CS stop.
  EXPECT_EQ(journal_opcodes(), (std::vector<uint16_t>{LE_CS_TEST, LE_CS_TEST_END}));
  EXPECT_FALSE(hop.hop_tx_running_cs_fcc());
}

TEST_F(HopWorkerTest, StopWaitEndingFirstStillSendsTheCsStopAndTheWorkerEndsLater) {
  chip->fail_cs_test_on_channel(2);  // the first command hangs until its time-out
  short_time_out();
  // The stop wait is meant to end before the hung command's time-out, so stop gives up waiting
  // first.
  timings.stop_wait_s = 0.02;
  HopTransmission hop(sink, engine_source(), settings);
  ASSERT_TRUE(hop.start());
  ASSERT_TRUE(wait_for_cs_tests(1));
  hop.stop(timings);
  EXPECT_TRUE(has_line(DbgLevel::WARN, "Hop TX thread did not stop within timeout"));
  EXPECT_NE(sink.last(), "Hop TX stopped successfully");
  // The CS stop is sent even though the worker is still waiting for its own answer.
  EXPECT_EQ(commands(LE_CS_TEST_END).size(), 1u);

  // Once its command times out, the worker sees the stop and reports it.
  EXPECT_TRUE(sink.wait_for("User stopped Hop TX"));
  ASSERT_TRUE(wait_until_ended(hop));
  EXPECT_EQ(commands(LE_CS_TEST).size(), 1u);  // no hop command after the stop
  EXPECT_TRUE(hop.start());  // flag and thread are clear again
  hop.stop(timings);
}

TEST_F(HopWorkerTest, HopReadsThePowerAfreshForEveryChannel) {
  settings.hop_sleep_s = 0.001;
  HopTransmission hop(sink, engine_source(), settings);
  ASSERT_TRUE(hop.start());
  ASSERT_TRUE(wait_for_cs_tests(3));
  // Changed while the worker runs, so the later commands must carry the new power.
  settings.hop_power = 0xF6;
  const size_t before = commands(LE_CS_TEST).size();
  ASSERT_TRUE(wait_for_cs_tests(before + 3));
  hop.stop(timings);
  EXPECT_EQ(commands(LE_CS_TEST).front().params.at(TX_POWER), 0x7F);
  EXPECT_EQ(commands(LE_CS_TEST).back().params.at(TX_POWER), 0xF6);
}

TEST_F(RetriggerWorkerTest, FirstCommandAtOnceThenOneEveryInterval) {
  // The default interval. Each command is answered, the status follows, and the next command
  // comes one interval later; bounds leave room for a loaded machine.
  settings.retrigger_interval_s = 0.5;
  TxRetrigger retrigger(sink, engine_source(), settings);
  const auto started = std::chrono::steady_clock::now();
  // start takes the channel, power byte, switching time, antenna configuration and tone extension,
  // in the order the parameter checks below confirm.
  ASSERT_TRUE(retrigger.start({20, 0xEC, 4, 2, 3}));
  ASSERT_TRUE(wait_for_cs_tests(3));
  retrigger.stop(timings);

  const auto sent = commands(LE_CS_TEST);
  // The status shows the interval with two decimals, so 0.5 s reads 0.50.
  const auto answered = sink.times_of("TX retrigger running...Interval: 0.50 s");
  ASSERT_GE(answered.size(), 2u);
  EXPECT_LT(sent[0].when - started, 400ms);  // at once, well before one interval
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GE(sent[i].when - sent[i - 1].when, 500ms) << "command " << i;
    // Measured from each status, the next command comes one interval later, with 5 ms of slack
    // below and a margin above. So the interval is counted from the answer, not from the send.
    EXPECT_GE(sent[i].when - answered[i - 1], 495ms) << "command " << i;
    EXPECT_LT(sent[i].when - answered[i - 1], 950ms) << "command " << i;
  }
  const Bytes& params = sent[0].params;
  EXPECT_EQ(params.at(CHANNEL), 20);
  EXPECT_EQ(params.at(TX_POWER), 0xEC);
  EXPECT_EQ(params.at(T_SW_TIME), 4);
  EXPECT_EQ(params.at(ANTENNA_CONFIG), 2);
  EXPECT_EQ(params.at(TONE_EXTENSION), 3);

  const auto texts = sink.texts();
  EXPECT_EQ(texts.front(), "Starting TX retrigger...");
  EXPECT_GE(std::ranges::count(texts, "TX retrigger running...Interval: 0.50 s"), 2);
  EXPECT_EQ(texts.back(), "TX retrigger stopped successfully");
  EXPECT_TRUE(has_line(DbgLevel::INFO, "TX retrigger thread stoped"));
  EXPECT_GE(std::ranges::count(lines_at(DbgLevel::INFO), "Executing TX retrigger"), 3);
  EXPECT_EQ(commands(LE_CS_TEST_END).size(), 1u);
  EXPECT_EQ(journal().back().opcode, LE_CS_TEST_END);
}

TEST_F(RetriggerWorkerTest, AnIntervalChangedDuringTheRunTakesEffectAtTheNextCycle) {
  // The short first interval lets two commands go quickly. The change to 0.2 s must show in a
  // status before its effect is measured.
  settings.retrigger_interval_s = 0.01;
  TxRetrigger retrigger(sink, engine_source(), settings);
  ASSERT_TRUE(retrigger.start({20}));
  ASSERT_TRUE(wait_for_cs_tests(2));
  settings.retrigger_interval_s = 0.2;
  ASSERT_TRUE(sink.wait_for("TX retrigger running...Interval: 0.20 s"));
  const size_t before = commands(LE_CS_TEST).size();
  ASSERT_TRUE(wait_for_cs_tests(before + 2));
  retrigger.stop(timings);

  const auto sent = commands(LE_CS_TEST);
  // Both commands counted after the new status are spaced by the new interval.
  EXPECT_GE(sent[before + 1].when - sent[before].when, 200ms);
}

TEST_F(RetriggerWorkerTest, RefusalsAndAFailedCommandEndTheRetrigger) {
  TxRetrigger retrigger(sink, engine_source(), settings);
  retrigger.stop(timings);
  EXPECT_EQ(sink.last(), "TX retrigger is not running");
  EXPECT_TRUE(has_line(DbgLevel::WARN, "TX retrigger is not running"));

  // Channel 20 is left unanswered, so the first command times out and the failure ends the worker.
  chip->fail_cs_test_on_channel(20);
  short_time_out();
  ASSERT_TRUE(retrigger.start({20}));
  EXPECT_FALSE(retrigger.start({20}));
  EXPECT_TRUE(has_line(DbgLevel::WARN, "TX retrigger already running"));
  EXPECT_TRUE(sink.wait_for("TX retrigger failed"));
  ASSERT_TRUE(wait_until_ended(retrigger));
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "TX retrigger failed"));
  // A failed command is not retried: only one CS test was sent.
  EXPECT_EQ(commands(LE_CS_TEST).size(), 1u);

  // With the failures cleared, the same object can start again.
  chip->clear_cs_channel_failures();
  ASSERT_TRUE(retrigger.start({20}));  // started again after the failure
  ASSERT_TRUE(wait_for_cs_tests(2));
  retrigger.stop(timings);
  EXPECT_EQ(sink.last(), "TX retrigger stopped successfully");
}

TEST_F(RetriggerWorkerTest, WorkersWithoutAnEngineReportTheErrorAndCanStartAgain) {
  // The source yields an empty pointer. Each worker reports the error and ends, and can then be
  // started again.
  const cs_workers::EngineSource none = [] { return std::shared_ptr<app_cmds::AppShell>(); };
  HopTransmission hop(sink, none, settings);
  TxRetrigger retrigger(sink, none, settings);
  ASSERT_TRUE(hop.start());
  ASSERT_TRUE(wait_until_ended(hop));
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "Hop TX error: no engine: the port was never opened"));
  ASSERT_TRUE(retrigger.start({20}));
  ASSERT_TRUE(wait_until_ended(retrigger));
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "TX retrigger background worker error: no engine: the port was never opened"));
  EXPECT_EQ(sink.last(), "TX retrigger error: no engine: the port was never opened");
  EXPECT_TRUE(hop.start());
  ASSERT_TRUE(wait_until_ended(hop));
}

}  // namespace
