// Every command of the chip, driven through its pseudo-terminal and read back with the host's
// own command classes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chip_fixture.h"
#include "chipsim/chip_model.h"
#include "co_hci/hci_pkt.h"
#include "quorvel_hw/cmsdk.h"
#include "utility/dbg_print.h"

namespace chipsim_test {
namespace {

using chipsim::ChipConfig;

// A row of the answer table. The factory builds a fresh command each time, check inspects the
// parsed return values, and status is what the row expects: zero unless given as the fourth field,
// as in the open GPIO pair row.
struct AnswerCase {
  std::string label;
  CommandFactory command;
  std::function<void(HciCommand&)> check = nullptr;
  uint8_t status = 0;
};

// Adapts a check written for one command class to the row's type-erased form. The reference
// dynamic_cast throws std::bad_cast if the row's factory builds a different class, so a check must
// name the same class as its make<>.
template <class Command>
std::function<void(HciCommand&)> expect(std::function<void(const Command&)> check) {
  return [check](HciCommand& c) { check(dynamic_cast<const Command&>(c)); };
}

// Run in order on one chip: later rows read what earlier rows wrote.
const std::vector<AnswerCase>& answer_cases() {
  // Built once on first use. The 32 kHz trim default row keeps the low ten bits and expects 16 |
  // 16 << 5 = 528 (0x210), which is 16 in each five-bit field. The trim read-back row expects the
  // 0x2A5 written just before it, so the two rows cannot be swapped.
  static const std::vector<AnswerCase> cases{
      {"reset", make<HciReset>()},
      {"version", make<HciReadVersion>(), expect<HciReadVersion>([](const auto& c) {
         EXPECT_EQ(c.hci_ver, chipsim::CHIP_HCI_VERSION);
         EXPECT_EQ(c.lmp_subversion, chipsim::CHIP_LMP_SUBVERSION);
       })},
      {"debug write", make<HciWriteDbgMemory>(0x20001000, 0xCAFEF00D)},
      {"debug read", make<HciReadDbgMemory>(0x20001000),
       expect<HciReadDbgMemory>([](const auto& c) { EXPECT_EQ(c.memory_val, 0xCAFEF00Du); })},
      {"vendor read of the same word", make<HciReadMemory>(0x20001000),
       expect<HciReadMemory>([](const auto& c) { EXPECT_EQ(c.memory_val, 0xCAFEF00Du); })},
      {"register write, 32-bit form", make<HciDbgRegWrite>(0x401540F4, 0x6728000, true)},
      {"register read, 32-bit form", make<HciDbgRegRead>(0x401540F4, true),
       expect<HciDbgRegRead>([](const auto& c) { EXPECT_EQ(c.reg_data, 0x6728000u); })},
      {"register write, offset form", make<HciDbgRegWrite>(chipsim::ble_reg::RFTESTCNTL, 0x8000)},
      {"register read, offset form", make<HciDbgRegRead>(chipsim::ble_reg::RFTESTCNTL),
       expect<HciDbgRegRead>([](const auto& c) { EXPECT_EQ(c.reg_data, 0x8000u); })},
      {"offset form and address form reach one register",
       make<HciDbgRegRead>(chipsim::BLE_CTRL_BASE + chipsim::ble_reg::RFTESTCNTL, true),
       expect<HciDbgRegRead>([](const auto& c) { EXPECT_EQ(c.reg_data, 0x8000u); })},
      {"32 kHz trim default", make<HciReadPmuReg>(9, 12, true),
       expect<HciReadPmuReg>([](const auto& c) { EXPECT_EQ(c.reg_data & 0x3FF, 16u | 16u << 5); })},
      {"32 kHz trim write", make<HciWritePmuReg>(9, 12, 0x2A5, true)},
      {"32 kHz trim read back", make<HciReadPmuReg>(9, 12, true),
       expect<HciReadPmuReg>([](const auto& c) { EXPECT_EQ(c.reg_data, 0x2A5u); })},
      {"radio register with the same numbers is another register", make<HciReadPmuReg>(9, 12, false),
       expect<HciReadPmuReg>([](const auto& c) { EXPECT_EQ(c.reg_data, 0u); })},
      {"16 MHz trim", make<HciSetXtalCapValue>(0x13)},
      {"trim register, MORVA_20 address", make<HciReadMemory>(CMSDK_CAP_VAL_MORVA_20),
       expect<HciReadMemory>([](const auto& c) { EXPECT_EQ(c.memory_val, 0x13u); })},
      {"trim register, TIBRO_1X address", make<HciReadMemory>(CMSDK_CAP_VAL_TIBRO_20),
       expect<HciReadMemory>([](const auto& c) { EXPECT_EQ(c.memory_val, 0x13u); })},
      {"transmitter test", make<HciTxTest>(5, 37, 0, 2)},
      {"test end after TX counts no received packets", make<HciLeTestEnd>(),
       expect<HciLeTestEnd>([](const auto& c) { EXPECT_EQ(c.num_pkt_recv, 0); })},
      {"receiver test", make<HciRxTest>(39, 3)},
      {"end it", make<HciLeTestEnd>()},
      {"receiver test v3 with CTE", make<HciRxTestV3>(5, 1, 20, 0, 1, 2, std::string("0001"))},
      {"end v3", make<HciLeTestEnd>()},
      {"transmitter test v4, -8 dBm", make<HciTxTestV4>(10, 37, 3, 2, -8)},
      {"TX packet counter", make<HciGetTxNopTibro>()},
      {"end v4", make<HciLeTestEnd>()},
      {"carrier on", make<HciTxCwModeControl>(19)},
      {"carrier off", make<HciTxCwModeControl>(255)},
      {"32 kHz clock out", make<HciXtal32kPinOut>(8)},
      {"GPIO pairs that are wired", make<HciStartGpioTest>(std::vector<int64_t>{2, 3, 9, 8})},
      {"GPIO pair that is open", make<HciStartGpioTest>(std::vector<int64_t>{2, 4}), {}, 0x01},
      {"MCU score", make<HciGetMcuScore>(64, 64), expect<HciGetMcuScore>([](const auto& c) {
         // These bounds depend on the fixture's mcu_seconds_per_32_iterations of 0.02. A different
         // timing in the config moves the score out of the open range 192 to 256.
         EXPECT_GT(c.score, 64 * 3);
         EXPECT_LT(c.score, 64 * 4);
       })},
      {"ATE tag", make<HciGetAteTag>(),
       expect<HciGetAteTag>([](const auto& c) { EXPECT_EQ(c.ts_serial, "0102030a0b0c"); })},
      {"DTM packet interval", make<HciSetDtmPktInterval>(5)},
      {"CS unsync mode", make<HciSetCsTestUnsyncMode>(1)},
      {"power-save mode 0 answers", make<HciSetPowerSaveMode>(0)},
  };
  return cases;
}

// Exists only to name the test suite; each test gets a fresh chip and host port from ChipOnPty.
class ChipCommands : public ChipOnPty {};

TEST_F(ChipCommands, AnswerEveryCommandInTheLayoutItsClassReads) {
  for (const auto& c : answer_cases()) {
    SCOPED_TRACE(c.label);
    auto command = c.command();
    host->exchange(*command);
    // ASSERT rather than EXPECT ends the loop at the first row that got no parsed answer, because
    // later rows read state that earlier rows set.
    ASSERT_TRUE(command->handled);
    EXPECT_EQ(command->status, c.status);
    // A row with no check only confirms that an answer arrived with the expected status.
    if (c.check) c.check(*command);
  }
}

// Each answer here is a Command Status event (code 0x0F), so the bytes are compared whole rather
// than parsed through the command classes. The status sits in byte 3: 0x12 when channel 24 is
// refused, and 0x0C for the second end, which finds nothing running because the first end already
// stopped the hop.
TEST_F(ChipCommands, ChannelSoundingTestsGetCommandStatusEvents) {
  struct Case {
    std::string label;
    CommandFactory command;
    Bytes event;
  };
  const std::vector<Case> cases{
      {"hop start", make<HciCsHopTx>(40), {0x04, 0x0F, 0x04, 0x00, 0x01, 0x95, 0x20}},
      {"next hop retunes", make<HciCsTestMode2>(41, 0xEC, 4, 2, 3), {0x04, 0x0F, 0x04, 0x00, 0x01, 0x95, 0x20}},
      {"advertising channel refused", make<HciCsHopTx>(24), {0x04, 0x0F, 0x04, 0x12, 0x01, 0x95, 0x20}},
      {"end", make<HciCsStopHopTx>(), {0x04, 0x0F, 0x04, 0x00, 0x01, 0x96, 0x20}},
      {"end with nothing running", make<HciCsStopHopTx>(), {0x04, 0x0F, 0x04, 0x0C, 0x01, 0x96, 0x20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Only pack_cmd is used from the built command; handle_response is never offered the event.
    host->write(c.command()->pack_cmd());
    EXPECT_EQ(host->read_event(), c.event);
  }
}

// Each expected answer is the complete event, so the length byte is checked too. Commands that
// have return values come back zero-filled after the status: 6 bytes for no iterations, 0x0C bytes
// for the 3-byte register read. Rows written as raw bytes are commands the host classes cannot
// pack, such as a reset that carries a parameter.
TEST_F(ChipCommands, BadParametersGetTheErrorStatusARealControllerGives) {
  struct Case {
    std::string label;
    Bytes command;
    Bytes answer;  // the whole event: failed commands still carry zeroed return values
  };
  // Lets rows built from host classes and raw-byte rows share one Bytes column.
  auto packed = [](const HciCommand& c) { return c.pack_cmd(); };
  const std::vector<Case> cases{
      {"channel 40", packed(HciTxTest(40, 37, 0, 1)), {0x04, 0x0E, 0x04, 0x01, 0x34, 0x20, 0x12}},
      {"payload type 8", packed(HciTxTest(5, 37, 8, 1)), {0x04, 0x0E, 0x04, 0x01, 0x34, 0x20, 0x12}},
      {"TX PHY 5", packed(HciTxTest(5, 37, 0, 5)), {0x04, 0x0E, 0x04, 0x01, 0x34, 0x20, 0x12}},
      {"coded S=2 is TX only", packed(HciRxTest(5, 4)), {0x04, 0x0E, 0x04, 0x01, 0x33, 0x20, 0x12}},
      {"30 dBm", packed(HciTxTestV4(5, 37, 0, 1, 30)), {0x04, 0x0E, 0x04, 0x01, 0x7B, 0x20, 0x12}},
      {"CTE length 1", packed(HciRxTestV3(5, 1, 1, 0, 1, 2, "0001")), {0x04, 0x0E, 0x04, 0x01, 0x4F, 0x20, 0x12}},
      {"carrier channel 40", packed(HciTxCwModeControl(40)), {0x04, 0x0E, 0x04, 0x01, 0x02, 0xF8, 0x12}},
      {"power-save mode 4", packed(HciSetPowerSaveMode(4)), {0x04, 0x0E, 0x04, 0x01, 0x0F, 0xF8, 0x12}},
      {"no iterations", packed(HciGetMcuScore(64, 0)),
       {0x04, 0x0E, 0x06, 0x01, 0x10, 0xF8, 0x12, 0x00, 0x00}},
      {"more pairs than pins", {0x01, 0x0E, 0xF8, 0x02, 0x02, 0x03}, {0x04, 0x0E, 0x04, 0x01, 0x0E, 0xF8, 0x12}},
      {"reset with a parameter", {0x01, 0x03, 0x0C, 0x01, 0x00}, {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x12}},
      {"register read of 3 bytes: long enough for either form to see the status",
       {0x01, 0x30, 0xFC, 0x03, 0xD0, 0x00, 0x00},
       {0x04, 0x0E, 0x0C, 0x01, 0x30, 0xFC, 0x12, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"debug read of 16 bits", {0x01, 0x01, 0xFC, 0x06, 0x00, 0x10, 0x00, 0x20, 0x10, 0x02},
       {0x04, 0x0E, 0x09, 0x01, 0x01, 0xFC, 0x12, 0, 0, 0, 0, 0}},
      {"test end with no test", packed(HciLeTestEnd()), {0x04, 0x0E, 0x06, 0x01, 0x1F, 0x20, 0x0C, 0x00, 0x00}},
      {"unknown opcode", {0x01, 0x99, 0xFC, 0x01, 0x00}, {0x04, 0x0E, 0x04, 0x01, 0x99, 0xFC, 0x01}},
  };
  // Every row runs on one chip. Each refused TX or RX test leaves no test running, which is why
  // "test end with no test" still gets 0x0C.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host->write(c.command);
    EXPECT_EQ(host->read_event(), c.answer);
  }
}

// The first TX test is still running when the second arrives, so only the second is refused with
// 0x0C. The running test is left in place until TearDown destroys the chip.
TEST_F(ChipCommands, SecondTestWhileOneRunsIsDisallowed) {
  HciTxTest first(5, 37, 0, 1), second(6, 37, 0, 1);
  host->exchange(first);
  host->exchange(second);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 0x0C);
}

// The noise bytes leave no journal entry, but the unknown opcode still does, so exactly three
// entries are expected.
TEST_F(ChipCommands, JournalKeepsEveryCommandInOrder) {
  HciReset reset;
  HciDbgRegRead read(0xD4);
  host->exchange(reset);
  host->write({0xFF, 0x00});  // noise between commands is not a command
  host->exchange(read);
  host->write({0x01, 0x99, 0xFC, 0x00});
  // The last write has no exchange to wait on, so the test waits here until the chip has journaled
  // three commands.
  ASSERT_TRUE(chip->wait_for_journal(3, ANSWER_WAIT));

  const auto journal = chip->journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].opcode, OPCodes::HCI_RESET);
  EXPECT_EQ(journal[0].raw, reset.pack_cmd());
  EXPECT_EQ(journal[1].opcode, OPCodes::HCI_DBG_BLE_REG_RD_CMD_OPCODE);
  // params holds only the parameter bytes: the offset 0xD4 packed as two bytes, low byte first.
  EXPECT_EQ(journal[1].params, (Bytes{0xD4, 0x00}));
  // The unknown command's bytes 0x99 0xFC are read low byte first, giving opcode 0xFC99.
  EXPECT_EQ(journal[2].opcode, 0xFC99);
  EXPECT_LE(journal[0].when, journal[1].when);

  chip->clear_journal();
  EXPECT_TRUE(chip->journal().empty());
}

// Mode 3 stops every answer, even to a reset, while the journal shows that commands still arrive.
// Only wake() or a replug brings answers back, and both ways are checked here.
TEST_F(ChipCommands, PowerSaveModeThreeSilencesTheChipUntilWoken) {
  host->write(HciSetPowerSaveMode(3).pack_cmd());
  EXPECT_EQ(host->read_all(SILENCE_WAIT), Bytes{});

  host->write(HciReset().pack_cmd());
  EXPECT_EQ(host->read_all(SILENCE_WAIT), Bytes{});
  EXPECT_EQ(chip->journal().size(), 2u) << "a sleeping chip still hears its commands";

  chip->wake();
  HciReset awake;
  host->exchange(awake);
  EXPECT_TRUE(awake.handled);

  host->write(HciSetPowerSaveMode(3).pack_cmd());
  EXPECT_EQ(host->read_all(SILENCE_WAIT), Bytes{});
  // The port opened before the replug is closed first and not reused; a new HostPort is opened on
  // the same path.
  host.reset();
  chip->replug();
  host = std::make_unique<HostPort>(chip->port_path());
  HciReset replugged;
  host->exchange(replugged);
  EXPECT_TRUE(replugged.handled) << "a replug wakes the chip";
}

// All three commands are written before any answer is read. At 20 ms per step, the 64-iteration
// answer comes after about 40 ms and the 320-iteration one after about 200 ms. The reset, written
// last, therefore answers first. Each event is offered to an MCU score command: a reset's event is
// expected to leave handled false, and a score above 100 marks the 64-iteration request.
TEST_F(ChipCommands, McuScoreAnswersLaterTheMoreIterationsWithoutHoldingUpOtherCommands) {
  // 320 iterations take 10 steps of 20 ms, 64 take 2; the clocks tell the answers apart.
  host->write(HciGetMcuScore(16, 320).pack_cmd());
  host->write(HciGetMcuScore(64, 64).pack_cmd());
  host->write(HciReset().pack_cmd());
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    auto event = host->read_event();
    // ASSERT ends the test on a missing answer, so the dereference below always has an event.
    ASSERT_TRUE(event);
    HciGetMcuScore score(0, 0);
    score.handle_response(*event);
    order.push_back(!score.handled ? "reset" : score.score > 100 ? "64 iterations" : "320 iterations");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"reset", "64 iterations", "320 iterations"}));
}

// The same fixture, but the chip paces its output at 2400 baud through the config hook that
// ChipOnPty::SetUp reads.
class PacedChip : public ChipOnPty {
 protected:
  static constexpr int BAUD = 2400;
  ChipConfig config() const override {
    // Starts from the base config, so the MCU timing matches the other fixtures.
    ChipConfig c = ChipOnPty::config();
    c.pace_baud = BAUD;
    return c;
  }
};

TEST_F(PacedChip, ExchangeTakesAtLeastTheWireTimeOfBothDirections) {
  HciReadVersion version;  // 4 bytes out, 15 back
  const auto start = std::chrono::steady_clock::now();
  host->exchange(version);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(version.handled);
  // 19 bytes at ten bit times each take 19 * 10 * 1000000 / 2400 = 79166 microseconds in integer
  // arithmetic, about 79 ms; the exchange must not finish sooner.
  EXPECT_GE(took, std::chrono::microseconds(19 * 10 * 1000000 / BAUD));
}

// Turns the chip's trace on and collects every debug line through a listener; each access to
// lines_ holds mutex_.
class TracedChip : public ChipOnPty {
 protected:
  ChipConfig config() const override {
    ChipConfig c = ChipOnPty::config();
    c.trace = true;
    return c;
  }
  // The listener is added before the chip starts, so start-up lines are caught too. TearDown
  // removes it only after the chip is destroyed.
  void SetUp() override {
    listener_ = dbg::add_listener([this](int, const std::string& msg) {
      std::lock_guard lock(mutex_);
      lines_.push_back(msg);
    });
    ChipOnPty::SetUp();
  }
  void TearDown() override {
    ChipOnPty::TearDown();
    dbg::remove_listener(listener_);
  }
  // Waits for a trace line that starts with `prefix`.
  bool traced(const std::string& prefix) {
    // Polls every 5 ms until ANSWER_WAIT passes. rfind at position 0 is a prefix test, and "chip:
    // " is put in front of the prefix, so the match must start at the beginning of the message.
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
          if (line.rfind("chip: " + prefix, 0) == 0) return true;
      }
      // Sleeps outside the lock, so the listener can append lines in the meantime.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  // The handle returned by add_listener, kept so TearDown can remove this listener.
  int listener_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The refused command's hex dump shows channel 50 as 0x32. The test end stops the TX test begun by
// the first exchange before the carrier is turned on.
TEST_F(TracedChip, TraceSaysWhatEachCommandDidAndWhatTheRadioIsDoing) {
  HciTxTest tx(5, 37, 0, 2);
  host->exchange(tx);
  EXPECT_TRUE(traced("01 34 20 04 05 25 00 02  LE Enhanced Transmitter Test: ch 5 LE 2M, 37 bytes PRBS9 -> ok"));
  // A line separate from the command echo reports the radio's state; the prefix leaves the rest of
  // it unchecked.
  EXPECT_TRUE(traced("TX test ch 5 LE 2M, "));
  HciTxTest refused(50, 37, 0, 2);
  host->exchange(refused);
  EXPECT_TRUE(traced("01 34 20 04 32 25 00 02  LE Enhanced Transmitter Test: channel 50 out of range -> status 0x12 (Invalid HCI Command Parameters)"));

  HciLeTestEnd end;
  HciTxCwModeControl carrier(19);
  host->exchange(end);
  host->exchange(carrier);
  EXPECT_TRUE(traced("carrier ch 19 (2440 MHz), cap 0x10, meter reads "));
}

}  // namespace
}  // namespace chipsim_test
