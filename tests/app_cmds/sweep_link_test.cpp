// The channel sweep against two virtual chips on one simulated air with a known loss table, and
// against one chip in generator mode: the rows, the faults that make ERROR rows, a stop, and
// both chips left idle (read from their journals).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <poll.h>
#include <pty.h>

#include <csignal>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app_cmds/channel_sweep.h"
#include "chipsim/chip_model.h"
#include "chipsim/shared_air.h"
#include "chipsim/sim_golden_unit.h"
#include "support/sim_fixture.h"
#include "support/sondel_environment.h"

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

// Waits for `done`, up to `limit`: a test whose wait never ends fails in its own time.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Every test the chip was told to start was ended after it, and its radio is idle now.
// A stop that nobody waits for (a cut wait) may still be on its way to the chip: it is given a
// moment to arrive.
void expect_idle(chipsim::VirtualChip& chip, const char* which) {
  SCOPED_TRACE(which);
  auto test_running = [&chip] {
    bool running = false;
    for (const auto& entry : chip.journal()) {
      if (entry.opcode == LE_RX_TEST || entry.opcode == LE_TX_TEST) running = true;
      if (entry.opcode == LE_TEST_END) running = false;
    }
    return running;
  };
  auto idle = [&] { return !test_running() && chip.model().radio_state().activity == chipsim::RadioActivity::IDLE; };
  eventually(idle, std::chrono::seconds(5));
  EXPECT_FALSE(test_running());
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

class SweepLinkTrust : public SweepLink {};
class SweepTrust : public SweepLink {};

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
    EXPECT_NEAR(*row.per_pct, 100.0 * (1.0 - *row.received / 100000.0), 1e-9);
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

TEST_F(SweepLinkTrust, GoldenUnitSilentForTwoChannelsEndsTheSweep) {
  const SweepResult result = sweep(link({0, 1, 2, 3, 4}, 20), [this](const SweepRow& row) {
    if (row.channel == 0) fault_golden(chipsim::Fault::NO_ANSWER, 1000);
  });
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.rows[0].outcome, SweepOutcome::PASS);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(result.rows[i].outcome, SweepOutcome::ERROR);
    EXPECT_EQ(result.rows[i].note, GOLDEN_SILENT);
  }
  EXPECT_EQ(result.ended_by, GOLDEN_SILENT);
  EXPECT_FALSE(result.stopped);
  EXPECT_TRUE(has_line_containing(DbgLevel::ERROR, "HCI task timed out"));
  // The device received on each channel swept and ended each of its tests.
  EXPECT_EQ(count_opcode(chip->journal(), LE_RX_TEST), 3u);
  expect_idle(*chip, "device");
}

TEST_F(SweepLinkTrust, StopEndsASweepAtOnceWhateverTheGoldenUnitDoes) {
  constexpr double LONG_TIMEOUT_S = 30;  // a golden unit that would keep the sweep for minutes
  app_cmds::EngineTimings slow = short_engine_timings();
  slow.hci_timeout_s = LONG_TIMEOUT_S;
  // Silent from its first command (the stop cuts the wait), or silent once its test runs (its
  // stop is written and given 0.3 s).
  for (bool silent_from_start : {true, false}) {
    SCOPED_TRACE(silent_from_start ? "silent from the start" : "silent once transmitting");
    golden->clear_faults();
    ChannelSweep run(*shell, link({0, 1}, 20000), {});
    ASSERT_EQ(run.prepare([slow](const std::string& port) {
                return std::make_unique<app_cmds::AppShell>(port, 115200, false, short_transport_timings(), slow);
              }),
              std::nullopt);
    if (silent_from_start) fault_golden(chipsim::Fault::NO_ANSWER, 1000);
    golden->clear_journal();
    std::thread sweeping([&] { run.run(); });
    const size_t commands_seen = silent_from_start ? 1 : 0;
    EXPECT_TRUE(eventually([&] {
      return golden->journal().size() >= commands_seen && (silent_from_start || count_opcode(golden->journal(), LE_TX_TEST) >= 1);
    }));
    if (!silent_from_start) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its answer taken: the dwell has begun
      fault_golden(chipsim::Fault::NO_ANSWER, 1000);
    }
    const auto stopped = std::chrono::steady_clock::now();
    run.request_stop();
    sweeping.join();
    // 0.3 s at most for the silent unit's stop, with room for a loaded machine; a stop that
    // waited a full second for the unit shows.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(2500));
    if (!silent_from_start) {
      EXPECT_EQ(count_opcode(golden->journal(), LE_TEST_END), 1u) << "the unit was told to stop";
    }
    expect_idle(*chip, "device");
  }
}

TEST_F(SweepTrust, SameSeedGivesTheSameRowsOnTheWallClock) {
  // Half of every channel's packets lost: two runs drawn apart would differ by some 4 % each.
  chipsim::ChannelLoss half{};
  half.fill(0.5);
  chipsim::SimGoldenUnit virtual_golden(*chip, chipsim::AirConfig{half, 11, 1.0});
  const auto sweep_once = [&] {
    SweepSettings settings = link({0, 1, 2, 3, 4, 5, 6, 7}, 200);
    settings.golden_port = virtual_golden.port_path();
    settings.limit_pct = 50;
    ChannelSweep run(*shell, settings, {});
    EXPECT_EQ(run.prepare(short_opener()), std::nullopt);
    return run.run().rows;
  };
  const auto first = sweep_once(), second = sweep_once();
  ASSERT_EQ(first.size(), 8u);
  ASSERT_EQ(second.size(), 8u);
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(first[i].channel);
    ASSERT_TRUE(first[i].per_pct && second[i].per_pct);
    // The same packets lost; a dwell on the wall clock may hold a few packets more or fewer.
    EXPECT_NEAR(*first[i].per_pct, *second[i].per_pct, 2.5) << row_text(first[i]) << " / " << row_text(second[i]);
  }
}

TEST_F(SweepTrust, AReceiveCountOfExactly65535IsNeverTakenAsTrue) {
  // Fifty seconds of air in a part of one: the receiver's 16-bit count stops at 65535.
  ChannelSweep run(*shell, link({0}, 1000), {});
  run.skip_dwell_with([this](std::chrono::milliseconds) { air_->advance(50.0); });
  ASSERT_EQ(run.prepare(short_opener()), std::nullopt);
  const SweepResult result = run.run();
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].outcome, SweepOutcome::ERROR);
  EXPECT_EQ(result.rows[0].received, std::nullopt);
  EXPECT_EQ(result.rows[0].per_pct, std::nullopt);
  EXPECT_NE(result.rows[0].note.find("65535"), std::string::npos) << result.rows[0].note;
  expect_idle(*chip, "device");
  expect_idle(*golden, "golden unit");
}

TEST_F(SweepLinkTrust, SixtySecondDwellCountsEveryPacket) {
  // Channel 0 loses nothing; the dwell passes on the air's clock instead of the wall's.
  ChannelSweep run(*shell, link({0}, MAX_DWELL_MS), {});
  run.skip_dwell_with([this](std::chrono::milliseconds part) { air_->advance(part.count() / 1000.0); });
  ASSERT_EQ(run.prepare(short_opener()), std::nullopt);
  const SweepResult result = run.run();
  ASSERT_EQ(result.rows.size(), 1u);
  const SweepRow& row = result.rows[0];
  EXPECT_GT(*row.sent, 90000);  // 1600 packets a second
  EXPECT_EQ(row.received, row.sent);
  EXPECT_EQ(row.outcome, SweepOutcome::PASS);
  expect_idle(*chip, "device");
  expect_idle(*golden, "golden unit");
}

TEST_F(SweepLinkTrust, UnpluggedDeviceGivesErrorRowsWithoutCounts) {
  const SweepResult result = sweep(link({0, 1, 2}, 20), [this](const SweepRow& row) {
    if (row.channel == 0) chip->unplug();
  });
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.rows[0].outcome, SweepOutcome::PASS);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(result.rows[i].outcome, SweepOutcome::ERROR);
    EXPECT_EQ(result.rows[i].sent, std::nullopt) << "ch " << result.rows[i].channel;
    EXPECT_EQ(result.rows[i].received, std::nullopt) << "ch " << result.rows[i].channel;
  }
  expect_idle(*golden, "golden unit");
}

TEST_F(SweepLinkTrust, GoldenPortThatTakesTheConnectionButIsNoChipIsRefusedFirst) {
  // A busy server: accepts each connection and closes it at once.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<bool> serving{true};
  std::thread server([&] {
    while (serving) {
      const int client = ::accept(listener, nullptr, nullptr);
      if (client >= 0) ::close(client);
    }
  });
  const std::string port = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  EXPECT_FALSE(shell->run_line("sweep --chans 0 --dwell 20 --golden " + port));
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(has_line_containing(DbgLevel::ERROR, "sweep: "));
  serving = false;
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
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
  EXPECT_TRUE(eventually([&] { return count_opcode(golden->journal(), LE_TX_TEST) >= 1; }));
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
  std::string conditions, header, first, second, extra;
  std::getline(file, conditions);
  EXPECT_EQ(conditions.rfind("# sweep PHY 1M, length 37 bytes, payload 0, TX power 0, dwell 30 ms, mode link, golden unit ", 0), 0u)
      << conditions;
  EXPECT_NE(conditions.find(", device port " + chip->port_path() + ", started 20"), std::string::npos) << conditions;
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
      {"--limit nan --golden " + g, "sweep: the PER limit must lie in 0 to 100 %"},
      {"--csv " + testing::TempDir() + " --golden " + g, "sweep: the CSV file " + testing::TempDir() + " is a folder"},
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

TEST_F(SweepLinkTrust, CtrlCOrSigtermMidSweepStopsBothChipsAndWritesTheRowsDone) {
  shell.reset();  // the program takes the device's port
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string base = testing::TempDir() + "sweep_signal_" + std::to_string(getpid()) + "_" + std::to_string(signal);
    const std::string csv = base + ".csv", out = base + ".out";
    const std::string command = "sweep --dwell 300 --golden " + golden->port_path() + " --csv " + csv;
    const std::string device = chip->port_path();
    const pid_t pid = fork();
    if (pid == 0) {
      clear_sondel_environment();
      const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(to, 1);
      ::dup2(null, 2);
      ::execl(SONDEL_BINARY, SONDEL_BINARY, "--port", device.c_str(), "--platform", "VALLEN", "--ex", command.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const auto printed = [&] {
      std::ifstream in(out);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (printed().find("ch 0  ") == std::string::npos && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);

    std::ifstream file(csv);
    ASSERT_TRUE(file) << "no CSV file";
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(file, line)) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);  // the conditions, the header and at least channel 0
    EXPECT_EQ(lines[0].rfind("# sweep ", 0), 0u);
    const std::string text = printed();
    size_t rows_printed = 0;
    for (size_t at = text.find("\nch "); at != std::string::npos; at = text.find("\nch ", at + 1)) ++rows_printed;
    rows_printed += text.rfind("ch ", 0) == 0;
    EXPECT_EQ(lines.size() - 2, rows_printed) << text;
    EXPECT_EQ(lines[2].rfind("0,2402,", 0), 0u) << lines[2];
    expect_idle(*chip, "device");
    expect_idle(*golden, "golden unit");
    std::filesystem::remove(csv);
    std::filesystem::remove(out);
  }
}

TEST_F(SweepLinkTrust, SameSeedGivesTheSameSweepTwice) {
  // A frozen air clock that moves only by the dwell, so both sweeps send the same packets.
  chipsim::SimGoldenUnit virtual_golden(*chip, chipsim::AirConfig{known_loss(), 11, 0.0});
  const auto sweep_once = [&] {
    SweepSettings settings = link({5, 10, 0}, 1000);
    settings.golden_port = virtual_golden.port_path();
    ChannelSweep run(*shell, settings, {});
    run.skip_dwell_with([this](std::chrono::milliseconds part) { chip->model().advance_clock(part.count() / 1000.0); });
    EXPECT_EQ(run.prepare(short_opener()), std::nullopt);
    std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>> counts;
    for (const auto& row : run.run().rows) counts.emplace_back(row.sent, row.received);
    return counts;
  };
  const auto first = sweep_once();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].first, 1600);
  EXPECT_EQ(sweep_once(), first);
  EXPECT_TRUE(has_line(DbgLevel::INFO, "virtual air seed 11 (SONDEL_AIR_SEED=11 repeats this sweep)"));
}

TEST_F(SweepLinkTrust, CsvPathThatIsNoRegularFileIsRefusedFirstAndLeftAsItWas) {
  namespace fs = std::filesystem;
  const fs::path dir = testing::TempDir() + "sweep_csv_kinds_" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "plain.csv") << "old\n";
  ::mkfifo((dir / "fifo").c_str(), 0644);
  const bool device_made = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null
  fs::create_symlink(dir / "fifo", dir / "to-fifo");
  fs::create_symlink(dir / "nothing", dir / "to-nothing");
  const struct Case {
    const char* name;
    const char* message;  // none: written through the link, which stays
  } cases[] = {
      {"null", "it is a character device, not a regular file"},
      {"fifo", "it is a FIFO, not a regular file"},
      {"to-fifo", "it links to "},
      {"to-nothing", "is a link to nothing"},
      {"to-plain", nullptr},
  };
  fs::create_symlink(dir / "plain.csv", dir / "to-plain");
  const auto kind = [](const fs::path& path) {
    std::error_code error;
    return std::pair{fs::symlink_status(path, error).type(), fs::is_symlink(path) ? fs::read_symlink(path) : fs::path()};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    if (std::string(c.name) == "null" && !device_made) continue;  // no right to make a device node here
    const auto before = kind(path);
    chip->clear_journal();
    golden->clear_journal();
    const bool passed = shell->run_line("sweep --chans 0 --dwell 20 --golden " + golden->port_path() + " --csv " + path.string());
    EXPECT_EQ(kind(path), before);
    if (!c.message) {
      EXPECT_TRUE(passed);
      std::string first;
      std::getline(std::ifstream(dir / "plain.csv"), first);
      EXPECT_EQ(first.rfind("# sweep ", 0), 0u) << first;
      continue;
    }
    EXPECT_FALSE(passed);
    EXPECT_TRUE(has_line_containing(DbgLevel::ERROR, "sweep: cannot write " + path.string() + ": ")) << c.name;
    EXPECT_TRUE(has_line_containing(DbgLevel::ERROR, c.message));
    EXPECT_TRUE(chip->journal().empty());
    EXPECT_TRUE(golden->journal().empty());
    // The same path made so after the sweep began: the write at its end refuses it too.
    EXPECT_NE(write_csv_file(path.string(), "channel\n"), std::nullopt);
    EXPECT_EQ(kind(path), before);
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), {}).size(), device_made ? 6u : 5u) << "a temporary left";
  fs::remove_all(dir);
}

namespace {

// The program in the interactive shell on a pseudo-terminal of its own, as a user at a terminal
// runs it: what is written goes through the terminal's line discipline, so "\x03" is a real
// Ctrl-C (SIGINT to the program) and "\x04" a real Ctrl-D.
class TerminalSession {
 public:
  explicit TerminalSession(const std::string& device) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      clear_sondel_environment();
      ::setenv("TERM", "dumb", 1);
      ::execl(SONDEL_BINARY, SONDEL_BINARY, "--port", device.c_str(), "--platform", "VALLEN", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TerminalSession() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }
  void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }
  // Waits for `text` to appear after what was already seen; false when it does not within `limit`.
  bool wait_for(const std::string& text, std::chrono::duration<double> limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const size_t at = shown_.find(text, seen_); at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;  // the program is gone
      shown_.append(buffer, size_t(got));
    }
  }
  bool running() { return !ended_ && ::waitpid(pid_, &status_, WNOHANG) == 0; }
  void signal(int number) { ::kill(pid_, number); }
  // The exit status once the program ended within `limit`; -1 if it did not, or by a signal.
  int exit_status(std::chrono::duration<double> limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < give_up) {
      ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
      if (!ended_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  const std::string& shown() const { return shown_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::string shown_;
  size_t seen_ = 0;
};

}  // namespace

#if defined(__SANITIZE_THREAD__)
constexpr bool UNDER_THREAD_SANITIZER = true;
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

class ShellTrust : public SweepLink {};

TEST_F(ShellTrust, CtrlCStopsTheSweepAndReturnsToThePromptSigtermStopsItAndEnds) {
  shell.reset();  // the program takes the device's port
  const std::string csv = testing::TempDir() + "shell_ctrl_c_" + std::to_string(getpid()) + ".csv";
  std::filesystem::remove(csv);
  TerminalSession session(chip->port_path());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for("(Cmd) ", std::chrono::seconds(30))) << session.shown();
  session.type("sweep --chans 0-3 --dwell 5000 --golden " + golden->port_path() + " --csv " + csv + "\r");
  ASSERT_TRUE(session.wait_for("ch 0  2402 MHz", std::chrono::seconds(60))) << session.shown();
  const auto pressed = std::chrono::steady_clock::now();
  session.type("\x03");
  // Within the next channel's dwell of 5 s: the stop does not wait the dwell out.
  ASSERT_TRUE(session.wait_for("sweep stopped after ", std::chrono::seconds(30))) << session.shown();
  EXPECT_TRUE(session.wait_for("the rows done are in " + csv, std::chrono::seconds(5))) << session.shown();
  ASSERT_TRUE(session.wait_for("(Cmd) ", std::chrono::seconds(10))) << session.shown();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(4));
  expect_idle(*chip, "device");
  expect_idle(*golden, "golden unit");
  std::ifstream file(csv);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u) << "the conditions, the header and channel 0";
  EXPECT_LE(lines.size(), 4u);
  EXPECT_EQ(lines[2].rfind("0,2402,", 0), 0u) << lines[2];

  // At the prompt Ctrl-C drops the line typed and gives a new prompt; Ctrl-D leaves. Under the
  // thread sanitizer a signal that comes during a blocking read is handed over only after the
  // read returns, so the line editor never sees it: that part is left to the other builds.
  if (!UNDER_THREAD_SANITIZER) {
    session.type("stat");
    session.type("\x03");
    ASSERT_TRUE(session.wait_for("(Cmd) ", std::chrono::seconds(10))) << session.shown();
    EXPECT_TRUE(session.running());
  }
  session.type("\x04");
  EXPECT_EQ(session.exit_status(std::chrono::seconds(10)), 0) << session.shown();
  EXPECT_EQ(session.shown().find("Unknown syntax"), std::string::npos) << session.shown();
  std::filesystem::remove(csv);

  // SIGTERM stops a sweep the same way, and then the program ends as asked.
  TerminalSession ended(chip->port_path());
  ASSERT_TRUE(ended.wait_for("(Cmd) ", std::chrono::seconds(30))) << ended.shown();
  ended.type("sweep --chans 0-3 --dwell 1000 --golden " + golden->port_path() + " --csv " + csv + "\r");
  ASSERT_TRUE(ended.wait_for("ch 0  2402 MHz", std::chrono::seconds(60))) << ended.shown();
  ended.signal(SIGTERM);
  EXPECT_TRUE(ended.wait_for("the rows done are in " + csv, std::chrono::seconds(30))) << ended.shown();
  EXPECT_EQ(ended.exit_status(std::chrono::seconds(10)), 128 + SIGTERM) << ended.shown();
  expect_idle(*chip, "device");
  expect_idle(*golden, "golden unit");
  EXPECT_TRUE(std::filesystem::exists(csv));
  std::filesystem::remove(csv);
}
