#include "io_inf/hci_uart_worker.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "chipsim/virtual_chip.h"
#include "co_hci/co_opcodes.h"
#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "io_inf/io_thread_hold.h"
#include "io_inf/log_capture.h"
#include "support/pty_peer.h"

namespace {

using namespace std::chrono_literals;

constexpr double READ_TIMEOUT_S = 0.2;
constexpr double REOPEN_READ_TIMEOUT_S = 0.8;
constexpr double RECONNECT_INTERVAL_S = 0.05;
constexpr double ANSWER_TIMEOUT_S = 2.0;   // a passing exchange never waits this long
constexpr double SILENCE_TIMEOUT_S = 0.4;  // long enough for any wrong answer to have come
constexpr auto LINE_WAIT = 5s;

const Bytes RESET_COMMAND{0x01, 0x03, 0x0C, 0x00};
const Bytes RESET_ANSWER = complete_event(OPCodes::HCI_RESET);

TransportTimings short_timings() {
  TransportTimings timings;
  timings.read_timeout_s = READ_TIMEOUT_S;
  timings.reopen_read_timeout_s = REOPEN_READ_TIMEOUT_S;
  timings.reconnect_interval_s = RECONNECT_INTERVAL_S;
  timings.open_settle_s = 0;
  return timings;
}

// Counts what it is offered and packs whatever it is told to, or fails to pack.
class ProbeCommand : public HciCommand {
 public:
  explicit ProbeCommand(bool pack_fails = false) : pack_fails_(pack_fails) { opcode = OPCodes::HCI_RESET; }
  Bytes pack_cmd() const override {
    if (pack_fails_) throw HciInvalidArgument("antenna ID must be hexadecimal");
    return RESET_COMMAND;
  }
  void handle_response(const Bytes&) override { ++offered; }
  std::atomic<int> offered{0};

 private:
  bool pack_fails_;
};

class WorkerTest : public ::testing::Test {
 protected:
  std::unique_ptr<HciUartWorker> make_worker(bool cts_rts = false) {
    auto worker = std::make_unique<HciUartWorker>(peer.path(), 115200, cts_rts, short_timings());
    worker->start();
    return worker;
  }

  PtyPeer peer;
  LogCapture log;
};

// The cases that check what reached the far end against what the transport promised.
class WorkerTrust : public WorkerTest {};

TEST_F(WorkerTest, AnswerCompletesCommandAndWakesCaller) {
  peer.answer(OPCodes::HCI_RESET, RESET_ANSWER);
  auto worker = make_worker();
  HciReset reset;
  worker->execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0);
  EXPECT_EQ(reset.status, 0);
  EXPECT_TRUE(reset.handled);
  EXPECT_EQ(peer.written(), RESET_COMMAND);
  EXPECT_TRUE(log.has(DbgLevel::INFO, "HCI UART tool started."));
  EXPECT_TRUE(log.has(DbgLevel::INFO, "Sent HCI command, attempt 1/1"));
  EXPECT_TRUE(log.has(DbgLevel::INFO, "[TX] 01030c00"));
  EXPECT_TRUE(log.has(DbgLevel::INFO, "[RX] 040e0401030c00"));
  EXPECT_TRUE(log.at(DbgLevel::WARN).empty());
}

TEST_F(WorkerTest, UnansweredCommandTimesOutAfterOneAttempt) {
  auto worker = make_worker();
  HciReset reset;
  try {
    worker->execute_hci_task(&reset, SILENCE_TIMEOUT_S, 0, 5.0);
    FAIL() << "no time-out";
  } catch (const HciTimeoutError& e) {
    EXPECT_STREQ(e.what(), "HCI task timed out for attempt 1");
  }
  EXPECT_EQ(peer.commands().size(), 1u);
  EXPECT_EQ(log.at(DbgLevel::WARN), std::vector<std::string>{"No response for attempt 1"});
  EXPECT_FALSE(log.has_prefix(DbgLevel::INFO, "Retrying"));
  EXPECT_EQ(reset.status, 0xFF);
}

TEST_F(WorkerTest, RetriesResendTheCommandWithTheirLines) {
  auto worker = make_worker();
  HciReset reset;
  EXPECT_THROW(worker->execute_hci_task(&reset, 0.1, 2, 0.05), HciTimeoutError);
  EXPECT_TRUE(peer.wait_for_commands(3, 1s));
  EXPECT_EQ(peer.commands(), (std::vector<Bytes>{RESET_COMMAND, RESET_COMMAND, RESET_COMMAND}));
  for (const char* line : {"Sent HCI command, attempt 1/3", "Sent HCI command, attempt 2/3", "Sent HCI command, attempt 3/3"})
    EXPECT_TRUE(log.has(DbgLevel::INFO, line)) << line;
  EXPECT_EQ(log.count(DbgLevel::INFO, "Retrying in 0.05 seconds"), 2u);
  EXPECT_EQ(log.at(DbgLevel::WARN),
            (std::vector<std::string>{"No response for attempt 1", "No response for attempt 2", "No response for attempt 3"}));
}

TEST_F(WorkerTest, RetryThatIsAnsweredSucceeds) {
  std::atomic<int> seen{0};
  peer.set_responder([&](const Bytes&) -> std::optional<Bytes> {
    if (++seen == 2) return RESET_ANSWER;
    return std::nullopt;
  });
  auto worker = make_worker();
  HciReset reset;
  worker->execute_hci_task(&reset, SILENCE_TIMEOUT_S, 3, 0.01);
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(peer.commands().size(), 2u);
  EXPECT_EQ(log.at(DbgLevel::WARN), std::vector<std::string>{"No response for attempt 1"});
}

// Answers that never complete the command: each is framed and logged, and the command times out.
struct WrongAnswer {
  std::string name;
  Bytes reply;
  std::string rx_line;
};

class WrongAnswerTest : public WorkerTest, public ::testing::WithParamInterface<WrongAnswer> {};

TEST_P(WrongAnswerTest, IsLoggedAndIgnored) {
  peer.answer(OPCodes::HCI_RESET, GetParam().reply);
  auto worker = make_worker();
  HciReset reset;
  EXPECT_THROW(worker->execute_hci_task(&reset, SILENCE_TIMEOUT_S, 0, 0), HciTimeoutError);
  EXPECT_TRUE(log.has(DbgLevel::INFO, "[RX] " + GetParam().rx_line));
  EXPECT_EQ(reset.status, 0xFF);
  EXPECT_FALSE(reset.handled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongAnswerTest,
    ::testing::Values(
        WrongAnswer{"OneByteShort", {0x04, 0x0E, 0x03, 0x01, 0x03, 0x0C}, "040e0301030c"},
        WrongAnswer{"LengthZero", {0x04, 0x0E, 0x00}, "040e00"},
        // Framed from the stray byte: length 0x0E is never reached, so the read time-out cuts it.
        WrongAnswer{"StrayByteFirst", {0xFF, 0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}, "ff040e0401030c00"},
        WrongAnswer{"OtherOpcode", complete_event(OPCodes::HCI_READ_VER_OPCODE), "040e0401011000"}),
    [](const auto& info) { return info.param.name; });

TEST_F(WorkerTest, UnsolicitedEventIsLoggedAndTheAnswerStillMatches) {
  const Bytes unsolicited{0x04, 0x05, 0x04, 0x00, 0x01, 0x00, 0x13};
  Bytes replies = unsolicited;
  replies.insert(replies.end(), RESET_ANSWER.begin(), RESET_ANSWER.end());
  peer.answer(OPCodes::HCI_RESET, replies);
  auto worker = make_worker();
  HciReset reset;
  worker->execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0);
  EXPECT_EQ(reset.status, 0);
  EXPECT_TRUE(log.has(DbgLevel::INFO, "[RX] 04050400010013"));
}

TEST_F(WorkerTest, WriteDiscardsAPartlyReadPacket) {
  peer.answer(OPCodes::HCI_RESET, RESET_ANSWER);
  auto worker = make_worker();
  // The start of an event whose parameters never come; kept, it would swallow the answer's bytes.
  peer.inject({0x04, 0x0E, 0x04, 0x01});
  std::this_thread::sleep_for(50ms);
  HciReset reset;
  worker->execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0);
  EXPECT_EQ(reset.status, 0);
}

TEST_F(WorkerTest, WriteDiscardsAnswersThatCameBeforeIt) {
  peer.answer(OPCodes::HCI_RESET, RESET_ANSWER);
  auto worker = make_worker();
  // The I/O thread is held up, so a late answer with an error status is still unread when the
  // next command is written; kept, it would complete that command.
  IoThreadHold hold;
  peer.inject(complete_event(OPCodes::HCI_RESET, 0x0C));
  std::this_thread::sleep_for(50ms);
  HciReset reset;
  auto done = std::async(std::launch::async, [&] { worker->execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0); });
  ASSERT_TRUE(peer.wait_for_commands(1, LINE_WAIT));
  std::this_thread::sleep_for(50ms);
  hold.release();
  EXPECT_NO_THROW(done.get());
  EXPECT_EQ(reset.status, 0);
  EXPECT_FALSE(log.has(DbgLevel::INFO, "[RX] 040e0401030c0c"));
}

TEST_F(WorkerTest, CallersOnSeveralThreadsEachGetTheirAnswer) {
  // Long enough for the version's return values; the reset ignores the extra bytes.
  peer.set_responder([](const Bytes& command) -> std::optional<Bytes> {
    return complete_event(uint16_t(command[1] | command[2] << 8), 0, Bytes(8, 0x11));
  });
  auto worker = make_worker();
  // No retries: the flush before one caller's write must not drop the answer (or the command)
  // of another caller that is still waiting.
  auto exchange = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      HciReadVersion version;
      worker->execute_hci_task(&version, SILENCE_TIMEOUT_S, 0, 0);
      HciReset reset;
      worker->execute_hci_task(&reset, SILENCE_TIMEOUT_S, 0, 0);
    }
  };
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 4; ++i) callers.push_back(std::async(std::launch::async, [&] { exchange(50); }));
  for (auto& caller : callers) EXPECT_NO_THROW(caller.get());
  EXPECT_TRUE(log.at(DbgLevel::WARN).empty());
}

// Registered like a waiting command; holds up the reader while it is offered the marker packet.
class ReaderBlocker : public ProbeCommand {
 public:
  static inline const Bytes MARKER{0x04, 0xFF, 0x01, 0x00};
  void handle_response(const Bytes& packet) override {
    if (packet != MARKER) return;
    blocking.set_value();
    released.wait();
  }
  std::promise<void> blocking, release;
  std::shared_future<void> released = release.get_future().share();
};

TEST_F(WorkerTest, WriteKeepsTheAnswerOfAnotherWaitingCaller) {
  peer.set_responder([](const Bytes& command) -> std::optional<Bytes> {
    const uint16_t opcode = uint16_t(command[1] | command[2] << 8);
    if (opcode == OPCodes::HCI_RESET) return std::nullopt;
    return complete_event(opcode, 0, Bytes(8, 0x11));
  });
  auto worker = make_worker();
  ReaderBlocker blocker;
  auto blocked = std::async(std::launch::async, [&] {
    try {
      worker->execute_hci_task(&blocker, SILENCE_TIMEOUT_S, 0, 0);
    } catch (const HciTimeoutError&) {
    }
  });
  ASSERT_TRUE(log.wait_for(DbgLevel::INFO, "[TX] 01030c00", LINE_WAIT));
  peer.inject(ReaderBlocker::MARKER);
  blocker.blocking.get_future().wait();

  // The version's answer arrives while nobody reads the port; the next caller's write must
  // leave it there.
  HciReadVersion version;
  auto waiting = std::async(std::launch::async, [&] { worker->execute_hci_task(&version, ANSWER_TIMEOUT_S, 0, 0); });
  ASSERT_TRUE(peer.wait_for_commands(2, LINE_WAIT));
  std::this_thread::sleep_for(50ms);
  HciLeTestEnd test_end;
  auto writing = std::async(std::launch::async, [&] { worker->execute_hci_task(&test_end, ANSWER_TIMEOUT_S, 0, 0); });
  ASSERT_TRUE(peer.wait_for_commands(3, LINE_WAIT));
  blocker.release.set_value();
  EXPECT_NO_THROW(waiting.get());
  EXPECT_NO_THROW(writing.get());
  blocked.get();
}

TEST_F(WorkerTest, RetriesKeepTheirDelay) {
  constexpr double RETRY_DELAY_S = 0.3;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  peer.set_responder([&](const Bytes&) -> std::optional<Bytes> {
    std::lock_guard lock(mutex);
    arrivals.push_back(std::chrono::steady_clock::now());
    return std::nullopt;
  });
  auto worker = make_worker();
  HciReset reset;
  EXPECT_THROW(worker->execute_hci_task(&reset, 0.05, 2, RETRY_DELAY_S), HciTimeoutError);
  std::lock_guard lock(mutex);
  ASSERT_EQ(arrivals.size(), 3u);
  for (size_t i = 1; i < arrivals.size(); ++i)
    EXPECT_GE(std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count(), RETRY_DELAY_S) << i;
}

TEST_F(WorkerTest, RawWriteKeepsTheAnswerOfAWaitingCaller) {
  peer.set_responder([](const Bytes& command) -> std::optional<Bytes> {
    const uint16_t opcode = uint16_t(command[1] | command[2] << 8);
    if (opcode != OPCodes::HCI_READ_VER_OPCODE) return std::nullopt;
    return complete_event(opcode, 0, Bytes(8, 0x11));
  });
  auto worker = make_worker();
  // The I/O thread is held up, so the version's answer is still unread when the raw write
  // flushes; discarded, the version would time out.
  IoThreadHold hold;
  HciReadVersion version;
  auto waiting = std::async(std::launch::async, [&] { worker->execute_hci_task(&version, ANSWER_TIMEOUT_S, 0, 0); });
  ASSERT_TRUE(peer.wait_for_commands(1, LINE_WAIT));
  std::this_thread::sleep_for(50ms);
  worker->write_cmd({0x01, 0x0F, 0xF8, 0x01, 0x03});
  hold.release();
  EXPECT_NO_THROW(waiting.get());
  EXPECT_EQ(version.hci_ver, 0x11);
}

TEST_F(WorkerTest, ACommandWhoseCallerGaveUpIsNotWrittenOnReconnection) {
  peer.answer(OPCodes::HCI_RESET, RESET_ANSWER);
  auto worker = make_worker();
  peer.unplug();
  ASSERT_TRUE(log.wait_for(DbgLevel::WARN, "Serial connection failed: ", LINE_WAIT));
  HciLeTestEnd abandoned;
  EXPECT_THROW(worker->execute_hci_task(&abandoned, 0.1, 0, 0), HciTimeoutError);
  EXPECT_TRUE(log.has(DbgLevel::WARN, "Dropped unsent HCI command 011f2000: no caller waits for it"));

  peer.replug();
  ASSERT_TRUE(log.wait_for(DbgLevel::INFO, "Connected to " + peer.path(), LINE_WAIT));
  HciReset reset;
  worker->execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0);
  EXPECT_EQ(peer.commands(), std::vector<Bytes>{RESET_COMMAND});
}

TEST_F(WorkerTest, ReconnectionAttemptsKeepTheirInterval) {
  constexpr double INTERVAL_S = 0.2;
  constexpr double WATCHED_S = 1.0;
  TransportTimings timings = short_timings();
  timings.reconnect_interval_s = INTERVAL_S;
  auto worker = std::make_unique<HciUartWorker>(peer.path(), 115200, false, timings);
  worker->start();
  peer.unplug();
  ASSERT_TRUE(log.wait_for(DbgLevel::WARN, "Serial connection failed: ", LINE_WAIT));
  log.clear();
  std::this_thread::sleep_for(std::chrono::duration<double>(WATCHED_S));
  size_t attempts = 0;
  for (const auto& line : log.at(DbgLevel::WARN)) attempts += line.rfind("Serial connection failed: ", 0) == 0;
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, size_t(WATCHED_S / INTERVAL_S) + 1);
  peer.replug();
}

TEST_F(WorkerTest, InvalidCommandsAreRefusedBeforeAnythingIsSent) {
  auto worker = make_worker();
  try {
    worker->execute_hci_task(nullptr, 1.0, 0, 0);
    FAIL() << "null object accepted";
  } catch (const HciInvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Command object must implement pack_cmd() and handle_response()");
  }
  ProbeCommand bad_pack(true);
  try {
    worker->execute_hci_task(&bad_pack, 1.0, 0, 0);
    FAIL() << "pack failure swallowed";
  } catch (const HciInvalidArgument& e) {
    EXPECT_STREQ(e.what(), "antenna ID must be hexadecimal");
  }
  ProbeCommand probe;
  EXPECT_THROW(worker->execute_hci_task(&probe, 1.0, -1, 0), HciInvalidArgument);
  EXPECT_TRUE(peer.written().empty());
  // None of them stayed registered: a packet now reaches nobody. The exchange after it makes
  // sure the packet has been offered to whoever was registered.
  peer.inject(RESET_ANSWER);
  ASSERT_TRUE(log.wait_for(DbgLevel::INFO, "[RX] 040e04", LINE_WAIT));
  peer.answer(OPCodes::HCI_RESET, RESET_ANSWER);
  HciReset reset;
  worker->execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0);
  EXPECT_EQ(bad_pack.offered, 0);
  EXPECT_EQ(probe.offered, 0);
}

TEST_F(WorkerTest, RawWriteSendsTheBytesAsTheyAre) {
  auto worker = make_worker();
  const Bytes power_save{0x01, 0x0F, 0xF8, 0x01, 0x03};
  worker->write_cmd(power_save);
  EXPECT_TRUE(peer.wait_for_written(power_save.size(), 2s));
  EXPECT_EQ(peer.written(), power_save);
  EXPECT_TRUE(log.has(DbgLevel::TRACE, "HCI write: 01 0F F8 01 03 "));
  EXPECT_FALSE(log.has_prefix(DbgLevel::INFO, "[TX]"));
}

TEST_F(WorkerTest, UserCloseIsFinal) {
  auto worker = make_worker();
  ASSERT_TRUE(worker->com_is_open());
  worker->close_conn();
  EXPECT_FALSE(worker->com_is_open());
  EXPECT_TRUE(log.has(DbgLevel::INFO, "Serial port manually closed by user."));
  HciReset reset;
  EXPECT_THROW(worker->execute_hci_task(&reset, 0.1, 0, 0), HciTimeoutError);
  EXPECT_THROW(worker->write_cmd(RESET_COMMAND), SerialError);
  std::this_thread::sleep_for(std::chrono::duration<double>(4 * RECONNECT_INTERVAL_S));
  EXPECT_TRUE(peer.written().empty());
  EXPECT_FALSE(log.has_prefix(DbgLevel::INFO, "Attempting to connect"));
  EXPECT_FALSE(worker->com_is_open());
}

TEST_F(WorkerTest, PortThatVanishesIsReopenedWithoutFlowControl) {
  peer.answer(OPCodes::HCI_RESET, RESET_ANSWER);
  auto worker = make_worker(true);
  EXPECT_TRUE(peer.hardware_flow_control());

  peer.unplug();
  ASSERT_TRUE(log.wait_for(DbgLevel::ERROR, "Serial read failed: ", LINE_WAIT));
  ASSERT_TRUE(log.wait_for(DbgLevel::WARN, "Serial connection failed: ", LINE_WAIT));
  EXPECT_FALSE(worker->com_is_open());
  // A command queued while the port is gone waits for it.
  HciReset reset;
  auto waiting = std::async(std::launch::async, [&] { worker->execute_hci_task(&reset, 5.0, 0, 0); });
  ASSERT_TRUE(log.wait_for(DbgLevel::INFO, "Sent HCI command", LINE_WAIT));

  peer.replug();
  ASSERT_TRUE(log.wait_for(DbgLevel::INFO, "Connected to " + peer.path(), LINE_WAIT));
  EXPECT_TRUE(log.has(DbgLevel::INFO, "Attempting to connect to " + peer.path() + " at 115200 baud..."));
  EXPECT_NO_THROW(waiting.get());
  EXPECT_EQ(reset.status, 0);
  EXPECT_TRUE(worker->com_is_open());
  EXPECT_FALSE(peer.hardware_flow_control());

  // The reopened port waits the longer read time-out before cutting a short packet.
  log.clear();
  peer.inject({0x04, 0x0E, 0x04, 0x01});
  std::this_thread::sleep_for(std::chrono::duration<double>(2 * READ_TIMEOUT_S));
  EXPECT_FALSE(log.has_prefix(DbgLevel::INFO, "[RX]"));
  EXPECT_TRUE(log.wait_for(DbgLevel::INFO, "[RX] 040e0401", LINE_WAIT));
}

TEST_F(WorkerTest, TrustAReadThatFindsTheBytesGoneIsNoLostPort) {
  peer.answer(OPCodes::HCI_RESET, RESET_ANSWER);
  auto worker = make_worker();
  // A second reader on the same terminal now and then takes bytes the port was woken for, as a
  // flush between the wake-up and the read does: the port's read then finds nothing.
  const int other = ::open(peer.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(other, 0);
  std::atomic<bool> taking{true};
  std::thread take([&] {
    uint8_t buffer[64];
    while (taking) {
      (void)::read(other, buffer, sizeof buffer);
      std::this_thread::sleep_for(100us);
    }
  });
  for (int i = 0; i < 300; ++i) {
    peer.inject({0x00});
    std::this_thread::sleep_for(1ms);
  }
  taking = false;
  take.join();
  ::close(other);

  EXPECT_EQ(worker->links_lost(), 0u);
  EXPECT_FALSE(log.has_prefix(DbgLevel::ERROR, "Serial read failed: "));
  HciReset reset;
  EXPECT_NO_THROW(worker->execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0));
}

TEST(WorkerOpen, MissingPortThrowsTheLibrarysError) {
  try {
    HciUartWorker worker("/nonexistent/sondel-port", 115200, true, short_timings());
    FAIL() << "opened a missing port";
  } catch (const SerialError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

// ---- One command per opcode waits for an answer; ending the waits ------------------------------

TEST(WorkerTurns, CallersReadingWithOneOpcodeEachGetTheirOwnValue) {
  constexpr int CALLERS = 4;
  constexpr int READS = 500;  // 2,000 reads in all
  constexpr uint32_t BASE_ADDR = 0x20000200;
  chipsim::VirtualChip chip;
  chip.start();
  HciUartWorker worker(chip.port_path(), 115200, false, short_timings());
  worker.start();
  const auto addr_of = [](int caller) { return BASE_ADDR + 4 * uint32_t(caller); };
  const auto value_of = [](int caller) { return 0xC0DE0000u + uint32_t(caller); };
  for (int caller = 0; caller < CALLERS; ++caller) {
    HciWriteDbgMemory write(addr_of(caller), value_of(caller));
    worker.execute_hci_task(&write, ANSWER_TIMEOUT_S, 0, 0);
  }
  // Every read has the same opcode, and every answer carries only that opcode and the value.
  std::vector<std::future<int>> callers;
  for (int caller = 0; caller < CALLERS; ++caller)
    callers.push_back(std::async(std::launch::async, [&, caller] {
      int wrong = 0;
      for (int i = 0; i < READS; ++i) {
        HciReadDbgMemory read(addr_of(caller));
        worker.execute_hci_task(&read, ANSWER_TIMEOUT_S, 0, 0);
        wrong += read.memory_val != value_of(caller);
      }
      return wrong;
    }));
  for (int caller = 0; caller < CALLERS; ++caller) EXPECT_EQ(callers[caller].get(), 0) << "caller " << caller;
}

TEST_F(WorkerTest, ACallerWaitingItsTurnKeepsItsOwnTimeOutAndIsNeverWritten) {
  constexpr double FIRST_TIMEOUT_S = 2.0;
  constexpr double SECOND_TIMEOUT_S = 0.2;
  auto worker = make_worker();  // the peer answers nothing
  HciReset first;
  auto first_done = std::async(std::launch::async, [&] { worker->execute_hci_task(&first, FIRST_TIMEOUT_S, 0, 0); });
  ASSERT_TRUE(peer.wait_for_commands(1, LINE_WAIT));

  HciReset second;
  const auto start = std::chrono::steady_clock::now();
  try {
    worker->execute_hci_task(&second, SECOND_TIMEOUT_S, 0, 0);
    FAIL() << "the second reset was answered";
  } catch (const HciTimeoutError& e) {
    EXPECT_STREQ(e.what(), "HCI task timed out for attempt 1");
  }
  // It gave up on its own time-out, long before the first reset's ended.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), FIRST_TIMEOUT_S);
  EXPECT_TRUE(log.has(DbgLevel::WARN, "No turn for attempt 1: a command with the same opcode still waits for its answer"));
  EXPECT_THROW(first_done.get(), HciTimeoutError);
  std::this_thread::sleep_for(std::chrono::duration<double>(SILENCE_TIMEOUT_S));
  EXPECT_EQ(peer.commands(), std::vector<Bytes>{RESET_COMMAND});
}

const Bytes VERSION_COMMAND{0x01, 0x01, 0x10, 0x00};
const Bytes VERSION_ANSWER = complete_event(OPCodes::HCI_READ_VER_OPCODE, 0, {0x0B, 0x06, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x00});

// A link held up (a paused server, a slow chip): the first reset times out, and its answer
// comes only after that. The next reset must not be written before a barrier of another opcode
// is answered, or it takes that answer.
TEST_F(WorkerTrust, ALateAnswerGoesToNoOneAndTheNextCommandWithItsOpcodeGetsItsOwn) {
  auto worker = make_worker();  // the peer answers nothing by itself
  HciReset given_up;
  EXPECT_THROW(worker->execute_hci_task(&given_up, SILENCE_TIMEOUT_S, 0, 0), HciTimeoutError);

  HciReset next;
  auto next_done = std::async(std::launch::async, [&] { worker->execute_hci_task(&next, ANSWER_TIMEOUT_S, 0, 0); });
  ASSERT_TRUE(peer.wait_for_commands(2, LINE_WAIT));
  EXPECT_EQ(peer.commands()[1], VERSION_COMMAND);  // the barrier
  peer.inject(complete_event(OPCodes::HCI_RESET, 0x0C));  // the late answer, in the chip's order
  peer.inject(VERSION_ANSWER);
  ASSERT_TRUE(peer.wait_for_commands(3, LINE_WAIT));
  peer.inject(RESET_ANSWER);
  EXPECT_NO_THROW(next_done.get());
  EXPECT_EQ(next.status, 0);
  EXPECT_TRUE(log.has(DbgLevel::WARN, "Dropped late answer 040e0401030c0c: its caller gave up waiting"));
  EXPECT_EQ(peer.commands(), (std::vector<Bytes>{RESET_COMMAND, VERSION_COMMAND, RESET_COMMAND}));
}

// A chip that swallowed an answer must not block that opcode, neither for good nor for some
// time: the barrier's answer settles it, and the next command goes out at once.
TEST_F(WorkerTrust, ASwallowedAnswerCostsTheNextCommandOneBarrierAndNoWait) {
  constexpr double GIVEN_UP_TIMEOUT_S = 2.0;  // a wait by time would show as at least this
  std::atomic<bool> answering{false};
  peer.set_responder([&](const Bytes& command) -> std::optional<Bytes> {
    if (!answering) return std::nullopt;
    return command == VERSION_COMMAND ? VERSION_ANSWER : RESET_ANSWER;
  });
  auto worker = make_worker();
  HciReset swallowed;
  auto swallowed_done = std::async(std::launch::async, [&] {
    worker->execute_hci_task(&swallowed, GIVEN_UP_TIMEOUT_S, 0, 0);
  });
  ASSERT_TRUE(peer.wait_for_commands(1, LINE_WAIT));
  EXPECT_THROW(swallowed_done.get(), HciTimeoutError);
  answering = true;
  HciReset next;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(worker->execute_hci_task(&next, ANSWER_TIMEOUT_S, 0, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(GIVEN_UP_TIMEOUT_S / 2));
  EXPECT_EQ(peer.commands(), (std::vector<Bytes>{RESET_COMMAND, VERSION_COMMAND, RESET_COMMAND}));
}

// A lost local port carries nothing that was in flight: after the reconnection the opcode owes
// nothing, and its next command goes out without a barrier.
TEST_F(WorkerTrust, ALostSerialPortSettlesTheAnswersItOwed) {
  std::atomic<bool> answering{false};
  peer.set_responder([&](const Bytes&) -> std::optional<Bytes> {
    if (!answering) return std::nullopt;
    return RESET_ANSWER;
  });
  auto worker = make_worker();
  HciReset given_up;
  EXPECT_THROW(worker->execute_hci_task(&given_up, SILENCE_TIMEOUT_S, 0, 0), HciTimeoutError);
  peer.unplug();
  ASSERT_TRUE(log.wait_for(DbgLevel::ERROR, "Serial read failed: ", LINE_WAIT));
  peer.replug();
  ASSERT_TRUE(log.wait_for(DbgLevel::INFO, "Connected to " + peer.path(), LINE_WAIT));
  answering = true;
  HciReset next;
  EXPECT_NO_THROW(worker->execute_hci_task(&next, ANSWER_TIMEOUT_S, 0, 0));
  EXPECT_EQ(peer.commands(), (std::vector<Bytes>{RESET_COMMAND, RESET_COMMAND}));
}

// One I/O thread serves every port: what it prints for a port opened on a line's slot (answers,
// a lost port) names the slot, as the slot's own lines do.
TEST_F(WorkerTrust, LinesOfAPortOpenedForASlotNameTheSlot) {
  peer.answer(OPCodes::HCI_RESET, RESET_ANSWER);
  std::unique_ptr<HciUartWorker> worker;
  {
    const dbg::ThreadContext slot("slot 3: ");
    worker = make_worker();
    HciReset reset;
    worker->execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0);
  }
  EXPECT_TRUE(log.has(DbgLevel::INFO, "slot 3: [RX] 040e0401030c00"));
  peer.unplug();
  EXPECT_TRUE(log.wait_for(DbgLevel::ERROR, "slot 3: Serial read failed: ", LINE_WAIT));
  EXPECT_FALSE(log.has_prefix(DbgLevel::ERROR, "Serial read failed: "));
  peer.replug();
}

// Closing the port and closing the window both end every wait; only after a close is nothing
// written any more.
struct WaitsEnd {
  std::string name;
  std::function<void(HciUartWorker&)> end;
  std::string error;
  bool later_commands_written;
};

// Test names and listings show the case's name, never the bytes of the object.
void PrintTo(const WaitsEnd& waits_end, std::ostream* out) { *out << waits_end.name; }

class WaitsEndTest : public WorkerTest, public ::testing::WithParamInterface<WaitsEnd> {};

TEST_P(WaitsEndTest, WakesEveryWaitingCallerAtOnceWithAFailure) {
  constexpr double PATIENT_TIMEOUT_S = 30.0;  // no caller may wait this out
  auto worker = make_worker();  // the peer answers nothing
  HciReset reset, queued_reset;
  HciReadVersion version;
  using Clock = std::chrono::steady_clock;
  struct Woken {
    std::string error;
    Clock::time_point when;
  };
  auto wait_for = [&](HciCommand& command) {
    return std::async(std::launch::async, [&] {
      try {
        worker->execute_hci_task(&command, PATIENT_TIMEOUT_S, 0, 0);
        return Woken{"answered", Clock::now()};
      } catch (const HciTimeoutError& e) {
        return Woken{e.what(), Clock::now()};
      }
    });
  };
  auto waiting_reset = wait_for(reset);
  auto waiting_version = wait_for(version);
  ASSERT_TRUE(peer.wait_for_commands(2, LINE_WAIT));
  auto waiting_turn = wait_for(queued_reset);
  std::this_thread::sleep_for(50ms);  // the second reset is in line for its turn

  const auto ended = Clock::now();
  GetParam().end(*worker);
  for (auto* caller : {&waiting_reset, &waiting_version, &waiting_turn}) {
    const Woken woken = caller->get();
    EXPECT_EQ(woken.error, GetParam().error);
    EXPECT_LT(std::chrono::duration<double>(woken.when - ended).count(), PATIENT_TIMEOUT_S / 10);
  }
  EXPECT_EQ(peer.commands().size(), 2u) << "the reset in line was written";

  // A later command fails at once too.
  HciLeTestEnd later;
  try {
    worker->execute_hci_task(&later, PATIENT_TIMEOUT_S, 0, 0);
    FAIL() << "answered";
  } catch (const HciTimeoutError& e) {
    EXPECT_EQ(e.what(), GetParam().error);
  }
  if (GetParam().later_commands_written) {
    ASSERT_TRUE(peer.wait_for_commands(3, LINE_WAIT));
    EXPECT_EQ(peer.commands().back(), (Bytes{0x01, 0x1F, 0x20, 0x00}));
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(SILENCE_TIMEOUT_S));
    EXPECT_EQ(peer.commands().size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitsEndTest,
    ::testing::Values(WaitsEnd{"PortClosed", [](HciUartWorker& w) { w.close_conn(); },
                               "HCI task ended without an answer: the port was closed", false},
                      WaitsEnd{"WindowClosing", [](HciUartWorker& w) { w.end_waits("the window is closing"); },
                               "HCI task ended without an answer: the window is closing", true}),
    [](const auto& info) { return info.param.name; });

TEST(WorkerLifecycle, ManyWorkersComeAndGo) {
  PtyPeer peer;
  peer.answer(OPCodes::HCI_RESET, RESET_ANSWER);
  for (int i = 0; i < 20; ++i) {
    HciUartWorker worker(peer.path(), 115200, false, short_timings());
    if (i % 2) continue;  // half of them are never started
    worker.start();
    HciReset reset;
    worker.execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0);
  }
}

}  // namespace
