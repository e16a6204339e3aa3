// The channel sweep against two virtual chips on one simulated air with a known loss table, and
// against one chip in generator mode: the rows, the faults that make ERROR rows, a stop, and
// both chips left idle (read from their journals).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app_cmds/channel_sweep.h"
#include "chipsim/chip_model.h"
#include "chipsim/shared_air.h"
#include "support/sim_fixture.h"

using namespace app_cmds::sweep;

namespace {

constexpr uint16_t LE_RX_TEST = 0x2033;
constexpr uint16_t LE_TX_TEST = 0x2034;
constexpr uint16_t LE_TEST_END = 0x201F;

chipsim::ChannelLoss known_loss() {
  chipsim::ChannelLoss loss{};
  loss[5] = 0.5;
  loss[10] = 1.0;
  return loss;
}

// Every test the chip was told to start was ended after it, and its radio is idle now.
void expect_idle(chipsim::VirtualChip& chip, const char* which) {
  SCOPED_TRACE(which);
  int running = 0;
  for (const auto& entry : chip.journal()) {
    if (entry.opcode == LE_RX_TEST || entry.opcode == LE_TX_TEST) running = 1;
    if (entry.opcode == LE_TEST_END) running = 0;
  }
  EXPECT_EQ(running, 0);
  EXPECT_EQ(chip.model().radio_state().activity, chipsim::RadioActivity::IDLE);
}

size_t count_opcode(const std::vector<chipsim::JournalEntry>& journal, uint16_t opcode) {
  return static_cast<size_t>(
      std::count_if(journal.begin(), journal.end(), [&](const auto& e) { return e.opcode == opcode; }));
}

}  // namespace

class SweepLink : public SimFixture {
 protected:
  chipsim::ChipConfig chip_config() const override {
    chipsim::ChipConfig config;
    config.air = air_;
    return config;
  }
  void SetUp() override {
    SimFixture::SetUp();
    chipsim::ChipConfig config;
    config.air = air_;
    golden = std::make_unique<chipsim::VirtualChip>(config);
    golden->start();
    set_family(ChipFamily::VALLEN);
  }
  void TearDown() override {
    SimFixture::TearDown();
    golden.reset();
  }

  static GoldenOpener short_opener() {
    return [](const std::string& port) {
      return std::make_unique<app_cmds::AppShell>(port, 115200, false, short_transport_timings(),
                                                  short_engine_timings());
    };
  }

  SweepSettings link(std::vector<int> channels, int dwell_ms = 50) const {
    SweepSettings s;
    s.channels = std::move(channels);
    s.dwell_ms = dwell_ms;
    s.golden_port = golden->port_path();
    return s;
  }

  // Runs a sweep to its end; `on_row` sees each row as it comes.
  SweepResult sweep(const SweepSettings& settings, std::function<void(const SweepRow&)> on_row = {}) {
    ChannelSweep run(*shell, settings, {{}, std::move(on_row)});
    const auto problem = run.prepare(short_opener());
    EXPECT_EQ(problem, std::nullopt);
    return problem ? SweepResult{} : run.run();
  }

  void fault_golden(chipsim::Fault fault, int count, std::optional<uint16_t> opcode = std::nullopt,
                    uint8_t status = 0) {
    chipsim::FaultSpec spec;
    spec.fault = fault;
    spec.count = count;
    spec.opcode = opcode;
    spec.status = status;
    golden->inject_fault(spec);
  }

  std::shared_ptr<chipsim::SharedAir> air_ =
      std::make_shared<chipsim::SharedAir>(chipsim::AirConfig{known_loss(), 7, 1.0});
  std::unique_ptr<chipsim::VirtualChip> golden;
};

TEST_F(SweepLink, PerFollowsTheAirsLossInBothDirections) {
  for (bool dut_transmits : {false, true}) {
    SCOPED_TRACE(dut_transmits ? "device transmits" : "golden unit transmits");
    SweepSettings settings = link({0, 5, 10});
    settings.dut_transmits = dut_transmits;
    const SweepResult result = sweep(settings);
    ASSERT_EQ(result.rows.size(), 3u);
    EXPECT_FALSE(result.stopped);
    for (const auto& row : result.rows) EXPECT_GT(row.sent, 20) << "ch " << row.channel;  // 50 ms of 625 us packets
    EXPECT_EQ(result.rows[0].per_pct, 0.0);
    EXPECT_EQ(result.rows[0].outcome, SweepOutcome::PASS);
    // Half lost: binomial noise of about 6 % on some 80 packets.
    EXPECT_NEAR(*result.rows[1].per_pct, 50.0, 25.0);
    EXPECT_EQ(result.rows[1].outcome, SweepOutcome::FAIL);
    EXPECT_EQ(result.rows[2].per_pct, 100.0);
    EXPECT_EQ(result.rows[2].channel, 10);
    EXPECT_EQ(result.rows[2].freq_mhz, 2422);
    expect_idle(*chip, "device");
    expect_idle(*golden, "golden unit");
  }
  // The transmitter's test was started on each channel by the unit that transmits.
  EXPECT_EQ(count_opcode(golden->journal(), LE_TX_TEST), 3u);
  EXPECT_EQ(count_opcode(chip->journal(), LE_TX_TEST), 3u);
}

TEST_F(SweepLink, GoldenUnitOpensWithTheDevicesBaudFlowControlAndForce) {
  shell->force = true;
  const auto opened = default_golden_opener(*shell)(golden->port_path());
  EXPECT_EQ(opened->baud, shell->baud);
  EXPECT_FALSE(opened->cts_rts);  // as the device's port: a board without the lines must still work
  EXPECT_TRUE(opened->force);
  opened->if_close();
}

TEST_F(SweepLink, GeneratorModeCountsAgainstTheExpectedPackets) {
  // A chip alone on its bench: its receiver hears the reference tester, nothing on the air.
  air_.reset();
  SimFixture::TearDown();
  SimFixture::SetUp();
  set_family(ChipFamily::VALLEN);
  SweepSettings settings;
  settings.channels = {3, 4};
  settings.dwell_ms = 50;
  settings.mode = SweepMode::GENERATOR;
  settings.expected_packets = 100000;
  const SweepResult result = sweep(settings);
  ASSERT_EQ(result.rows.size(), 2u);
  for (const auto& row : result.rows) {
    EXPECT_EQ(row.sent, 100000);
    EXPECT_GT(row.received, 0);
    EXPECT_NEAR(*row.per_pct, 100.0 * (1.0 - row.received / 100000.0), 1e-9);
    EXPECT_EQ(row.outcome, SweepOutcome::FAIL);
  }
  EXPECT_EQ(count_opcode(journal(), LE_TX_TEST), 0u);
  EXPECT_EQ(count_opcode(journal(), LE_RX_TEST), 2u);
  expect_idle(*chip, "device");
}

TEST_F(SweepLink, RefusedChannelIsErrorAndTheSweepGoesOn) {
  fault_golden(chipsim::Fault::STATUS, 1, LE_TX_TEST, 0x12);
  const SweepResult result = sweep(link({0, 1, 2}));
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.rows[0].outcome, SweepOutcome::ERROR);
  EXPECT_FALSE(result.rows[0].per_pct);
  EXPECT_EQ(result.rows[1].outcome, SweepOutcome::PASS);
  EXPECT_EQ(result.rows[2].outcome, SweepOutcome::PASS);
  expect_idle(*chip, "device");
  expect_idle(*golden, "golden unit");
}

TEST_F(SweepLink, GoldenUnitFallingSilentGivesErrorRows) {
  const SweepResult result = sweep(link({0, 1, 2}, 20), [this](const SweepRow& row) {
    if (row.channel == 0) fault_golden(chipsim::Fault::NO_ANSWER, 1000);
  });
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.rows[0].outcome, SweepOutcome::PASS);
  EXPECT_EQ(result.rows[1].outcome, SweepOutcome::ERROR);
  EXPECT_EQ(result.rows[2].outcome, SweepOutcome::ERROR);
  EXPECT_TRUE(has_line_containing(DbgLevel::ERROR, "HCI task timed out"));
  // The device went on receiving on each channel and ended each of its tests.
  EXPECT_EQ(count_opcode(chip->journal(), LE_RX_TEST), 3u);
  expect_idle(*chip, "device");
}

TEST_F(SweepLink, StopEndsTheCurrentChannelAndKeepsTheRowsDone) {
  constexpr int LONG_DWELL_MS = 20000;
  std::mutex mutex;
  std::vector<SweepRow> rows;
  SweepSettings settings = link({0, 1, 2}, LONG_DWELL_MS);
  ChannelSweep run(*shell, settings, {{}, [&](const SweepRow& row) {
                                        std::lock_guard lock(mutex);
                                        rows.push_back(row);
                                      }});
  ASSERT_EQ(run.prepare(short_opener()), std::nullopt);
  SweepResult result;
  const auto started = std::chrono::steady_clock::now();
  std::thread sweeping([&] { result = run.run(); });
  // Stopped in the dwell of the first channel, after the golden unit started transmitting.
  while (count_opcode(golden->journal(), LE_TX_TEST) < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  run.request_stop();
  sweeping.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(LONG_DWELL_MS / 2));
  EXPECT_TRUE(result.stopped);
  EXPECT_TRUE(result.rows.empty());
  EXPECT_TRUE(rows.empty());
  expect_idle(*chip, "device");
  expect_idle(*golden, "golden unit");
}

TEST_F(SweepLink, ShellPrintsRowsAndWritesTheCsv) {
  const std::string csv = (std::filesystem::temp_directory_path() / "sondel_sweep_test.csv").string();
  std::filesystem::remove(csv);
  EXPECT_FALSE(shell->run_line("sweep --chans 0,5 --dwell 30 --golden " + golden->port_path() + " --csv " + csv));
  const std::string printed = out();
  EXPECT_NE(printed.find("ch 0  2402 MHz  sent "), std::string::npos) << printed;
  EXPECT_NE(printed.find("ch 5  2412 MHz  sent "), std::string::npos) << printed;
  EXPECT_NE(printed.find("sweep: 1 of 2 channels passed, 1 failed; worst channel 5 (2412 MHz) PER "),
            std::string::npos)
      << printed;
  std::ifstream file(csv);
  std::string header, first, second, extra;
  std::getline(file, header);
  std::getline(file, first);
  std::getline(file, second);
  EXPECT_EQ(header, "channel,freq_mhz,sent,received,per_pct,limit_pct,outcome");
  EXPECT_EQ(first.rfind("0,2402,", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 14), "0.00,30.8,PASS");
  EXPECT_EQ(second.rfind("5,2412,", 0), 0u) << second;
  EXPECT_FALSE(std::getline(file, extra));
  std::filesystem::remove(csv);
}

TEST_F(SweepLink, BadInputSendsNothingToEitherChip) {
  const std::string g = golden->port_path();
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"--chans 40 --golden " + g, "sweep: '40' is not a channel or a range of channels 0 to 39"},
      {"--chans '' --golden " + g, "sweep: no channel given"},
      {"--dwell 0 --golden " + g, "sweep: the dwell must lie in 1 to 60000 ms"},
      {"--dwell 60001 --golden " + g, "sweep: the dwell must lie in 1 to 60000 ms"},
      {"--golden " + chip->port_path(), "sweep: the golden unit's port " + chip->port_path() + " is the device's own port"},
      {"--golden /nonexistent/port", "sweep: Cannot open the golden unit's port /nonexistent/port: "},
      {"--expect 0", "sweep: the expected packet count must be at least 1"},
      {"--expect 10 --golden " + g, "sweep: give either --golden PORT (link mode) or --expect N (generator mode), not both"},
      {"", "sweep: give the golden unit's port with --golden PORT, or --expect N for a generator"},
      {"--len 300 --golden " + g, "sweep: the packet length, payload or TX power does not suit this chip family (see help txtest)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_FALSE(shell->run_line("sweep " + c.args));
    EXPECT_TRUE(has_line_containing(DbgLevel::ERROR, c.message));
  }
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(golden->journal().empty());
}
