// Answer recognition: which packets complete a command, what it keeps from them, and how the
// results reach a caller waiting on another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "hci_test_helpers.h"

namespace {

using namespace std::chrono_literals;
using hci_test::CommandFactory;
using hci_test::hex;
using hci_test::make;

std::string text_of(int64_t value) { return std::to_string(value); }
std::string text_of(const std::optional<std::string>& tag) { return tag.value_or("<none>"); }

// Reads one result field of a command as text, so one table covers every field type.
using ResultProbe = std::function<std::string(const HciCommand&)>;

// Wraps a member pointer in a probe. The static_cast assumes the row's factory builds that same
// Command type, which each row pairs by hand.
template <class Command, class Field>
ResultProbe result(Field Command::*member) {
  return
      [member](const HciCommand& cmd) { return text_of(static_cast<const Command&>(cmd).*member); };
}

// For commands without a result field: its "0" matches the rows' expected "0".
const ResultProbe NO_RESULT = [](const HciCommand&) { return std::string("0"); };

constexpr bool COMPLETES = true;
constexpr bool IGNORED = false;
// The status a command keeps when no answer is taken, so every ignored row expects it.
constexpr uint8_t UNANSWERED = StatusCode::FAIL;

// One answer case: the command, the packet, whether it completes, the status kept, and one result
// field read as text.
struct AnswerRow {
  const char* name;
  CommandFactory make;
  std::string answer;
  bool completes;
  uint8_t status;
  ResultProbe probe;
  std::string result;
};

// An answer is 04, the event code, a length, the packet count, the opcode low byte first, the
// status, then the parameters. For example, "04 0E 04 01 03 0C 00" completes reset (opcode 0x0C03)
// with status 0. Values are little-endian, so "78 56 34 12" reads as 0x12345678, 305419896. A
// register read by offset needs 13 bytes: 7 header bytes, 2 echoed offset bytes and 4 value bytes.
// The 32-bit form needs 15, with a 4-byte echo. Command Status (0F) puts the status before the
// count and opcode.
const AnswerRow ANSWER_ROWS[] = {
    {"reset answered", make<HciReset>(), "04 0E 04 01 03 0C 00", COMPLETES, 0, NO_RESULT, "0"},
    {"HCI error status still completes", make<HciReset>(), "04 0E 04 01 03 0C 0C", COMPLETES, 12,
     NO_RESULT, "0"},
    {"extra bytes ignored", make<HciReset>(), "04 0E 05 01 03 0C 00 AA", COMPLETES, 0, NO_RESULT,
     "0"},
    {"other opcode", make<HciReset>(), "04 0E 04 01 01 10 00", IGNORED, UNANSWERED, NO_RESULT, "0"},
    {"indicator not 0x04", make<HciReset>(), "02 0E 04 01 03 0C 00", IGNORED, UNANSWERED, NO_RESULT,
     "0"},
    {"one byte short", make<HciReset>(), "04 0E 04 01 03 0C", IGNORED, UNANSWERED, NO_RESULT, "0"},
    {"empty packet", make<HciReset>(), "", IGNORED, UNANSWERED, NO_RESULT, "0"},

    {"version: HCI version", make<HciReadVersion>(), "04 0E 0C 01 01 10 00 0B 34 12 0B 5D 00 78 56",
     COMPLETES, 0, result(&HciReadVersion::hci_ver), "11"},
    {"version: LMP subversion", make<HciReadVersion>(),
     "04 0E 0C 01 01 10 00 0B 34 12 0B 5D 00 78 56", COMPLETES, 0,
     result(&HciReadVersion::lmp_subversion), "22136"},
    {"version: failed status keeps 0", make<HciReadVersion>(),
     "04 0E 0C 01 01 10 01 0B 34 12 0B 5D 00 78 56", COMPLETES, 1, result(&HciReadVersion::hci_ver),
     "0"},
    {"version: 14 bytes too short", make<HciReadVersion>(),
     "04 0E 0C 01 01 10 00 0B 34 12 0B 5D 00 78", IGNORED, UNANSWERED,
     result(&HciReadVersion::lmp_subversion), "0"},

    {"test end count", make<HciLeTestEnd>(), "04 0E 06 01 1F 20 00 E8 03", COMPLETES, 0,
     result(&HciLeTestEnd::num_pkt_recv), "1000"},
    {"test end failed status", make<HciLeTestEnd>(), "04 0E 06 01 1F 20 0C E8 03", COMPLETES, 12,
     result(&HciLeTestEnd::num_pkt_recv), "0"},
    {"tx v4 status only", make<HciTxTestV4>(0, 0, 0, 1, 0), "04 0E 04 01 7B 20 12", COMPLETES, 0x12,
     NO_RESULT, "0"},

    {"read memory", make<HciReadMemory>(0), "04 0E 08 01 04 F8 00 78 56 34 12", COMPLETES, 0,
     result(&HciReadMemory::memory_val), "305419896"},
    {"read memory failed status", make<HciReadMemory>(0), "04 0E 08 01 04 F8 12 78 56 34 12",
     COMPLETES, 18, result(&HciReadMemory::memory_val), "0"},
    {"dbg memory word", make<HciReadDbgMemory>(0), "04 0E 09 01 01 FC 00 04 C8 00 00 00", COMPLETES,
     0, result(&HciReadDbgMemory::memory_val), "200"},
    {"dbg memory length byte not 4", make<HciReadDbgMemory>(0),
     "04 0E 09 01 01 FC 00 02 C8 00 00 00", COMPLETES, 0, result(&HciReadDbgMemory::memory_val),
     "0"},
    {"dbg memory too short", make<HciReadDbgMemory>(0), "04 0E 09 01 01 FC 00 04 C8 00 00", IGNORED,
     UNANSWERED, result(&HciReadDbgMemory::memory_val), "0"},
    {"write dbg memory", make<HciWriteDbgMemory>(0, 0), "04 0E 04 01 02 FC 00", COMPLETES, 0,
     NO_RESULT, "0"},
    {"reg read offset: 12 bytes ignored", make<HciDbgRegRead>(0xD4),
     "04 0E 0A 01 30 FC 00 D4 00 05 00 00", IGNORED, UNANSWERED, result(&HciDbgRegRead::reg_data),
     "0"},
    {"reg read offset: 13 bytes", make<HciDbgRegRead>(0xD4),
     "04 0E 0A 01 30 FC 00 D4 00 05 00 00 00", COMPLETES, 0, result(&HciDbgRegRead::reg_data), "5"},
    {"reg read tibro: 14 bytes ignored", make<HciDbgRegRead>(0x401540F4, true),
     "04 0E 0C 01 30 FC 00 F4 40 15 40 EF BE AD", IGNORED, UNANSWERED,
     result(&HciDbgRegRead::reg_data), "0"},
    {"reg read tibro", make<HciDbgRegRead>(0x401540F4, true),
     "04 0E 0C 01 30 FC 00 F4 40 15 40 EF BE AD DE", COMPLETES, 0, result(&HciDbgRegRead::reg_data),
     "3735928559"},
    {"reg write offset needs 9 bytes", make<HciDbgRegWrite>(0xD0, 1), "04 0E 05 01 31 FC 00 D0",
     IGNORED, UNANSWERED, NO_RESULT, "0"},
    {"reg write offset", make<HciDbgRegWrite>(0xD0, 1), "04 0E 06 01 31 FC 00 D0 00", COMPLETES, 0,
     NO_RESULT, "0"},
    {"reg write tibro needs 11 bytes", make<HciDbgRegWrite>(0, 1, true),
     "04 0E 06 01 31 FC 00 D0 00", IGNORED, UNANSWERED, NO_RESULT, "0"},
    {"read PMU reg", make<HciReadPmuReg>(9, 12, true),
     "04 0E 10 01 32 FC 00 09 00 00 00 0C 00 00 00 34 12 00 00", COMPLETES, 0,
     result(&HciReadPmuReg::reg_data), "4660"},
    {"write PMU reg: 7 bytes ignored", make<HciWritePmuReg>(9, 12, 1, true), "04 0E 04 01 33 FC 00",
     IGNORED, UNANSWERED, NO_RESULT, "0"},
    {"write PMU reg: 19 bytes", make<HciWritePmuReg>(9, 12, 1, true),
     "04 0E 10 01 33 FC 00 09 00 00 00 0C 00 00 00 01 00 00 00", COMPLETES, 0, NO_RESULT, "0"},

    {"MCU score kept with failed status", make<HciGetMcuScore>(64, 256),
     "04 0E 06 01 10 F8 01 34 12", COMPLETES, 1, result(&HciGetMcuScore::score), "4660"},
    {"ATE tag", make<HciGetAteTag>(), "04 0E 0A 01 15 F8 00 01 02 0A 0B 0C FF", COMPLETES, 0,
     result(&HciGetAteTag::ts_serial), "01020a0b0cff"},
    {"ATE tag kept with failed status", make<HciGetAteTag>(),
     "04 0E 0A 01 15 F8 03 AB CD EF 00 11 22", COMPLETES, 3, result(&HciGetAteTag::ts_serial),
     "abcdef001122"},
    {"ATE tag absent before an answer", make<HciGetAteTag>(), "04 0E 0A 01 15 F8 00 01 02 0A 0B 0C",
     IGNORED, UNANSWERED, result(&HciGetAteTag::ts_serial), "<none>"},
    {"TX packet count", make<HciGetTxNopTibro>(), "04 0E 08 01 73 FC 00 04 00 00 00", COMPLETES, 0,
     result(&HciGetTxNopTibro::tx_nop), "4"},
    {"TX packet count failed status", make<HciGetTxNopTibro>(), "04 0E 08 01 73 FC 01 04 00 00 00",
     COMPLETES, 1, result(&HciGetTxNopTibro::tx_nop), "0"},
    {"GPIO test failed", make<HciStartGpioTest>(std::vector<int64_t>{2, 3}), "04 0E 04 01 0E F8 01",
     COMPLETES, 1, NO_RESULT, "0"},

    // Answers one byte short of their layout: the value would be read past the packet's end.
    {"read memory: 10 bytes ignored", make<HciReadMemory>(0), "04 0E 07 01 04 F8 00 78 56 34",
     IGNORED, UNANSWERED, result(&HciReadMemory::memory_val), "0"},
    {"read PMU reg: 18 bytes ignored", make<HciReadPmuReg>(9, 12, true),
     "04 0E 0F 01 32 FC 00 09 00 00 00 0C 00 00 00 34 12 00", IGNORED, UNANSWERED,
     result(&HciReadPmuReg::reg_data), "0"},
    {"MCU score: 8 bytes ignored", make<HciGetMcuScore>(64, 256), "04 0E 05 01 10 F8 00 34",
     IGNORED, UNANSWERED, result(&HciGetMcuScore::score), "0"},
    {"TX packet count: 10 bytes ignored", make<HciGetTxNopTibro>(), "04 0E 07 01 73 FC 00 04 00 00",
     IGNORED, UNANSWERED, result(&HciGetTxNopTibro::tx_nop), "0"},

    // Channel-sounding commands: a Command Status or Command Complete for their own opcode.
    {"CS hop: Command Status", make<HciCsHopTx>(20), "04 0F 04 00 01 95 20", COMPLETES, 0,
     NO_RESULT, "0"},
    {"CS hop: Command Status refusal", make<HciCsHopTx>(20), "04 0F 04 12 01 95 20", COMPLETES,
     0x12, NO_RESULT, "0"},
    {"CS stop: Command Complete", make<HciCsStopHopTx>(), "04 0E 04 01 96 20 0C", COMPLETES, 0x0C,
     NO_RESULT, "0"},
    {"CS stop: unrelated Command Complete", make<HciCsStopHopTx>(), "04 0E 04 01 03 0C 00",
     IGNORED, UNANSWERED, NO_RESULT, "0"},
    {"CS stop: Command Status of the CS test", make<HciCsStopHopTx>(), "04 0F 04 00 01 95 20",
     IGNORED, UNANSWERED, NO_RESULT, "0"},
    {"CS mode 2: another event with the opcode", make<HciCsTestMode2>(20),
     "04 05 04 00 01 95 20", IGNORED, UNANSWERED, NO_RESULT, "0"},
    {"CS mode 2: garbage", make<HciCsTestMode2>(20), "FF FF FF FF FF FF FF", IGNORED, UNANSWERED,
     NO_RESULT, "0"},
    {"CS hop: 6 bytes", make<HciCsHopTx>(20), "04 0F 04 00 01 95", IGNORED, UNANSWERED, NO_RESULT,
     "0"},
};

// A packet completes only its own opcode's event, even with an error status and extra bytes. A
// wrong indicator, event or opcode, or a packet one byte short, is ignored. A failed status leaves
// most results at 0, but the MCU score and ATE tag are kept.
TEST(HciAnswer, EachCommandRecognisesItsAnswerAndKeepsItsResults) {
  for (const AnswerRow& row : ANSWER_ROWS) {
    SCOPED_TRACE(row.name);
    const auto cmd = row.make();
    // An empty string gives no bytes, which is how the empty-packet row is built.
    cmd->handle_response(hex(row.answer));
    // handled and done_event are checked together: a completing answer sets both, and an ignored
    // one sets neither.
    EXPECT_EQ(cmd->handled.load(), row.completes);
    EXPECT_EQ(cmd->done_event.is_set(), row.completes);
    EXPECT_EQ(cmd->status.load(), row.status);
    EXPECT_EQ(row.probe(*cmd), row.result);
  }
}

TEST(HciAnswer, RepeatedAnswerKeepsTheFirstUntilTheEventIsCleared) {
  HciReadMemory cmd(0x4015803C);
  cmd.handle_response(hex("04 0E 08 01 04 F8 00 01 00 00 00"));
  // The second answer carries status 0x05 and value 2, and neither replaces what the first answer
  // set.
  cmd.handle_response(hex("04 0E 08 01 04 F8 05 02 00 00 00"));
  EXPECT_EQ(cmd.memory_val, 1u);
  EXPECT_EQ(cmd.status.load(), 0);

  // A retry clears the event first; the next answer is then taken.
  cmd.done_event.clear();
  cmd.handle_response(hex("04 0E 08 01 04 F8 00 02 00 00 00"));
  EXPECT_EQ(cmd.memory_val, 2u);
}

// The reads after the wait rely on handle_response storing reg_data and handled before it sets
// done_event. Here reg_data 0x2A is 42.
TEST(HciAnswer, ResultsReachACallerWaitingOnAnotherThread) {
  HciDbgRegRead cmd(0xD4);
  std::thread reader([&] { cmd.handle_response(hex("04 0E 0A 01 30 FC 00 D4 00 2A 00 00 00")); });
  ASSERT_TRUE(cmd.done_event.wait(5s));
  EXPECT_TRUE(cmd.handled.load());
  EXPECT_EQ(cmd.reg_data, 42u);
  // Joined last, so the thread does not outlive the command it writes to.
  reader.join();
}

// The text names the command from its opcode, or "command 0x..." for an unknown opcode. It gives
// the status in hex and its standard meaning, or says the code is not standard, as for 0xA0.
TEST(HciRefusal, NamesTheCommandTheStatusAndItsStandardMeaning) {
  struct Row {
    uint16_t opcode;
    uint8_t status;
    const char* text;
  };
  const Row rows[] = {
      {0x2034, 0x12, "LE Enhanced Transmitter Test refused by the chip: status 0x12 (Invalid HCI Command Parameters)"},
      {0xFC73, 0x01, "Get TX Packet Count refused by the chip: status 0x01 (Unknown HCI Command)"},
      {0x2095, 0x0C, "LE CS Test refused by the chip: status 0x0C (Command Disallowed)"},
      {0x0C03, 0x3A, "HCI Reset refused by the chip: status 0x3A (Controller Busy)"},
      {0xF80E, 0xA0, "GPIO Self Test refused by the chip: status 0xA0 (not a standard HCI error code)"},
      {0xABCD, 0x1F, "command 0xABCD refused by the chip: status 0x1F (Unspecified Error)"},
  };
  for (const Row& row : rows) {
    const HciStatusError error(row.opcode, row.status);
    EXPECT_STREQ(error.what(), row.text);
    // The status is also kept as a field, apart from the text.
    EXPECT_EQ(error.status, row.status);
  }
}

// wait returns whether the event is set. A wait of 1e300 seconds is accepted and, with the event
// set, returns true. A negative wait after clear returns false.
TEST(DoneEvent, WaitTellsWhetherTheEventWasSet) {
  DoneEvent event;
  EXPECT_FALSE(event.wait(10ms));
  event.set();
  // With the event set, even a zero wait returns true.
  EXPECT_TRUE(event.wait(0s));
  EXPECT_TRUE(event.wait(std::chrono::duration<double>(1e300)));
  event.clear();
  EXPECT_FALSE(event.wait(-1s));
}

}  // namespace
