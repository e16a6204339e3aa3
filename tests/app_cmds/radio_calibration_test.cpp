// Crystal calibration through its console dialogue, and the radio readouts: frequency offset,
// RSSI, capacitance and the 32 kHz crystal register and pin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app_cmds/radio_steps.h"
#include "chipsim/chip_model.h"
#include "radio_fixture.h"

namespace {

using namespace radio_test;

// The sign bit of freq_offset_result: set when the offset is below the carrier, with the magnitude
// in Hz in the low bits.
constexpr uint32_t NEGATIVE = 0x80000000;

TEST(RadioFreqOffset, SignAndMagnitudeInWholeHz) {
  struct Case {
    uint32_t reg, result;
  };
  // The register is a 13-bit two's-complement count of 244.140625 Hz steps: 0x0FFF is 4095 steps,
  // 999755.86 Hz, truncated to 999755; 0x1001 is 4097 - 8192 = -4095, the same magnitude below;
  // 0x1FFF is -1, one step, 244 Hz.
  const std::vector<Case> cases{
      {0x0000, 0},
      {0x0010, 3906},                  // 16 steps of 244.140625 Hz, truncated
      {0x1FF0, NEGATIVE | 3906},       // the same offset below the carrier
      {0x1000, NEGATIVE | 0},          // the most negative count: its bit 12 carries no Hz
      {0xFFFFE001, 244},               // only the low 13 bits count
      {0x0FFF, 999755},                // the largest positive count
      {0x1001, NEGATIVE | 999755},
      {0x1FFF, NEGATIVE | 244},
  };
  for (const auto& c : cases) EXPECT_EQ(app_cmds::radio::freq_offset_result(c.reg), c.result) << hex(c.reg);
}

TEST(Xtal32kCap, ValueGoesIntoBothCapacitanceFieldsAndTheRestIsKept) {
  // The value goes into bits 0-4 and again into bits 5-9, and bits 10-31 are kept: 31 | 31 << 5 is
  // 0x3FF, and 0x12345678 cleared of its low ten bits is 0x12345400, giving 0x123457FF; 5 gives
  // 0xA5.
  EXPECT_EQ(app_cmds::radio::compose_32k_xtal_cap(0x12345678, 31), 0x123457FFu);
  EXPECT_EQ(app_cmds::radio::compose_32k_xtal_cap(0x12345678, 0), 0x12345400u);
  EXPECT_EQ(app_cmds::radio::compose_32k_xtal_cap(0xFFFFFFFF, 5), 0xFFFFFCA5u);
}

class RadioReadouts : public RadioFixture {};

TEST_F(RadioReadouts, ReadTheFamilyRegistersAndPrintWhatTheyFound) {
  // On MORVA_20 each readout is one operation, in call order: frequency from 0x401561D0, RSSI from
  // 0x401561CC, then the capacitance write and its read through vendor 0x4015803C.
  use(ChipFamily::MORVA_20);
  const uint32_t offset = shell->do_reportfreq();
  const std::string sign = (offset & NEGATIVE) ? "-" : "+";
  // The trace shows the sign from the top bit and the magnitude from the rest.
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "Freq. Offset = " + sign + std::to_string(offset & ~NEGATIVE)));

  const int rssi = shell->do_reportrssi();
  EXPECT_GT(rssi, 0);  // the chip hears noise well below 0 dBm: a byte above 128
  EXPECT_LE(rssi, 255);
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "report rssi."));

  EXPECT_TRUE(shell->do_set_xtal_cap(0x13));
  EXPECT_EQ(shell->do_reportcap(), 0x13u);
  EXPECT_EQ(ops(), (std::vector<std::string>{"read mem[0x401561D0]", "read mem[0x401561CC]", "xtal_cap value=19",
                                             "read vendor[0x4015803C]"}));
}

TEST_F(RadioReadouts, TrustAnOffsetBelowTheCarrierKeepsItsSignInTheLineAndTheResult) {
  use(ChipFamily::MORVA_20);
  // A trim far below the chip's best puts its carrier well below the channel, far above it.
  for (int cap : {0x00, 0x40}) {
    SCOPED_TRACE(cap);
    ASSERT_TRUE(shell->do_set_xtal_cap(cap));
    const double truth = chip->model().carrier_offset_hz();
    ASSERT_GT(std::abs(truth), 20000.0);
    ASSERT_TRUE(shell->run_line("reportfreq"));
    const std::string json = shell->command_result.json();
    const size_t at = json.find("\"frequency_offset_hz\":");
    ASSERT_NE(at, std::string::npos) << json;
    // 22 is the length of "frequency_offset_hz": with its quotes and colon, so stoll reads the
    // signed number that follows.
    const long long shown = std::stoll(json.substr(at + 22));
    EXPECT_NEAR(double(shown), truth, 2000.0) << json;  // the register's noise and its 244 Hz steps
    EXPECT_TRUE(has_line(DbgLevel::INFO, "Frequency offset: " + std::to_string(shown) + " Hz"));
  }
}

TEST_F(RadioReadouts, LostAnswersGiveZeroButNoReading) {
  use(ChipFamily::TIBRO_1X);
  // Each lose_answer_after(0) loses the next answer, and these readouts then return 0.
  lose_answer_after(0);
  EXPECT_EQ(shell->do_reportfreq(), 0u);
  // The failure value is for callers; the trace shows no offset that was never read.
  EXPECT_FALSE(has_line_containing(DbgLevel::TRACE, "Freq. Offset"));
  settle_lost_answers();
  lose_answer_after(0);
  EXPECT_EQ(shell->do_reportrssi(), 0);
  lose_answer_after(0);
  EXPECT_EQ(shell->do_reportcap(), 0u);
  // Three readouts give four operations and three ERROR lines, one per lost answer.
  EXPECT_EQ(ops(), (std::vector<std::string>{"read mem[0x4015623C]", "opcode 0x1001", "read mem[0x40156238]",
                                             "read vendor[0x40166010]"}));
  EXPECT_EQ(lines_at(DbgLevel::ERROR).size(), 3u);
}

TEST_F(RadioReadouts, WithoutAFamilyNothingIsSent) {
  // No family is chosen, so each of the four calls logs one error and the journal stays empty.
  EXPECT_EQ(shell->do_reportfreq(), 0u);
  EXPECT_EQ(shell->do_reportrssi(), 0);
  EXPECT_EQ(shell->do_reportcap(), 0u);
  shell->do_calfreqstop();
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(lines_at(DbgLevel::ERROR).size(), 4u);
}

TEST_F(RadioReadouts, ThirtyTwoKilohertzRegisterAndPin) {
  // Write, read back and pin assignment each leave one operation; the readback is the 0x2A5
  // written.
  EXPECT_TRUE(shell->do_set_32k_xtal_cap(0x2A5));
  EXPECT_EQ(shell->do_read_32k_xtal_cap(), 0x2A5);
  EXPECT_TRUE(shell->do_assign_32k_xtal_out_pin(5));
  EXPECT_EQ(ops(), (std::vector<std::string>{"pmu[9,12,1]=0x2A5", "read pmu[9,12,1]", "32k_pin pin=5"}));

  clear_journal();
  lose_answer_after(0);
  // A lost answer reads as -1 here, not 0.
  EXPECT_EQ(shell->do_read_32k_xtal_cap(), -1);
  EXPECT_TRUE(has_line(DbgLevel::ERROR, TIMED_OUT));

  // Values that do not fit their byte are refused before anything is sent.
  clear_journal();
  // 300 does not fit a byte and -1 is refused too; nothing is journalled for any of the three.
  EXPECT_FALSE(shell->do_assign_32k_xtal_out_pin(300));
  EXPECT_FALSE(shell->do_set_xtal_cap(300));
  EXPECT_FALSE(shell->do_enable_tx_cw_mode(-1));
  EXPECT_TRUE(journal().empty());
}

TEST_F(RadioReadouts, CarrierStopIsAPlainModeWrite) {
  // On VALLEN stopping the carrier is one memory write of 0 to 0x500040AC and nothing else.
  use(ChipFamily::VALLEN);
  shell->do_calfreqstop();
  EXPECT_EQ(ops(), std::vector<std::string>{mem_write(0x500040AC, 0)});
}

// ---- calfreq ------------------------------------------------------------------------------------

class RadioCalfreq : public RadioFixture {
 protected:
  void SetUp() override {
    RadioFixture::SetUp();
    use(ChipFamily::MORVA_20);
  }
  static std::vector<std::string> caps(std::vector<int> values) {
    std::vector<std::string> lines;
    for (int v : values) lines.push_back("xtal_cap value=" + std::to_string(v));
    return lines;
  }
  // The write that turns the carrier off; the runs below that reach the search end with it.
  static inline const std::string CARRIER_OFF = mem_write(0x401540E4, 0);
};

TEST_F(RadioCalfreq, SearchesFiveBitsThenTriesOneStepUp) {
  struct Case {
    std::vector<std::string> deltas;
    std::vector<int> caps_set;
    int result;
    std::string result_delta;  // empty: no final trial
  };
  // First case traced: cap 16 gives -5 and 8 gives -3, both taken back; 4 gives 10, 6 gives 2 and
  // 7 gives 1, all kept, so 7 is best at 1 off; the step up to 8 gives 0, which is nearer, so the
  // result is 8. A final -3 or -1 is not nearer than 1, so 7 stays.
  const std::vector<Case> cases{
      {{"-5", "-3", "10", "2", "1", "0"}, {16, 8, 4, 6, 7, 8}, 8, "##Result: Delta=0"},
      {{"-5", "-3", "10", "2", "1", "-3"}, {16, 8, 4, 6, 7, 8}, 7, "##Result: Delta=1"},
      // Exactly as far off as the best so far: the step up does not replace it.
      {{"-5", "-3", "10", "2", "1", "-1"}, {16, 8, 4, 6, 7, 8}, 7, "##Result: Delta=1"},
      {{"-1", "-1", "-1", "-1", "-1"}, {16, 8, 4, 2, 1}, 0, ""},
      {{"0", "0", "0", "0", "0"}, {16, 24, 28, 30, 31}, 31, ""},  // a saved delta of 0 is already best
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deltas.back());
    clear_journal();
    clear_output();
    feed_input(c.deltas);
    EXPECT_EQ(shell->do_calfreq("--ch 39"), std::optional<int64_t>(c.result));
    // Expected operations: the carrier on channel 39, each capacitance in the order set, then the
    // carrier off.
    EXPECT_EQ(ops(), std::vector<std::string>{"cw ch=39"} + caps(c.caps_set) + std::vector{CARRIER_OFF});
    EXPECT_TRUE(has_line(DbgLevel::INFO, "##Result Channel: 39,             Calibration result: " +
                                             std::to_string(c.result)));
    EXPECT_EQ(has_line_containing(DbgLevel::TRACE, "##Result: Delta="), !c.result_delta.empty());
    if (!c.result_delta.empty()) {
      EXPECT_TRUE(has_line(DbgLevel::TRACE, c.result_delta));
    }
  }
}

TEST_F(RadioCalfreq, DialogueLines) {
  feed_input({"-5", "-3", "10", "2", "1", "0"});
  shell->do_calfreq("--ch 39");
  // 2480000000 Hz is 2402 MHz plus 2 MHz per channel for channel 39.
  const std::vector<std::string> expected{
      "RF Channel: 39, freq=2480000000",
      "loop=4 set xtal cap value: 0x10",
      "freq_delta: -5",
      "freq_delta<0 case: 0x0 restore",
      "loop=3 set xtal cap value: 0x8",
      "freq_delta: -3",
      "freq_delta<0 case: 0x0 restore",
      "loop=2 set xtal cap value: 0x4",
      "freq_delta: 10",
      "loop=1 set xtal cap value: 0x6",
      "freq_delta: 2",
      "loop=0 set xtal cap value: 0x7",
      "freq_delta: 1",
      "Final Test set xtal cap value: 0x8",
      "freq_delta: 0",
      "##Result: Delta=0",
  };
  EXPECT_EQ(lines_at(DbgLevel::TRACE), expected);
  std::string prompts;
  // Six prompts: one per bit of the five-bit search and one for the final trial.
  for (int i = 0; i < 6; ++i) prompts += "Enter Frequency Delta Value from Equipment: ";
  EXPECT_EQ(out(), prompts);
}

TEST_F(RadioCalfreq, AskAgainWhenTheDeltaIsNotAWholeNumber) {
  // abc, 1.5, an empty line and +-3 are refused and asked again; blanks around a number and a
  // leading plus are accepted, so the search sees the same deltas as DialogueLines.
  feed_input({"abc", "-5", "1.5", "", "+-3", "-3", " 10 ", "+2", "1", "0"});
  shell->do_calfreq("--ch 39");
  EXPECT_EQ(lines_at(DbgLevel::ERROR),
            (std::vector<std::string>{"not a whole number: abc", "not a whole number: 1.5", "not a whole number: ",
                                      "not a whole number: +-3"}));
  EXPECT_EQ(ops(), std::vector<std::string>{"cw ch=39"} + caps({16, 8, 4, 6, 7, 8}) + std::vector{CARRIER_OFF});
  EXPECT_TRUE(has_line(DbgLevel::INFO, "##Result Channel: 39,             Calibration result: 8"));
}

TEST_F(RadioCalfreq, EndOfInputStopsTheCarrier) {
  // Input ends after two deltas: the third capacitance is set but no delta comes, so no result is
  // returned and the carrier is still turned off.
  feed_input({"-5", "-3"});
  EXPECT_EQ(shell->do_calfreq("--ch 2"), std::nullopt);
  EXPECT_EQ(ops(), std::vector<std::string>{"cw ch=2"} + caps({16, 8, 4}) + std::vector{CARRIER_OFF});
  EXPECT_FALSE(has_line_containing(DbgLevel::INFO, "##Result Channel"));
  const auto warnings = lines_at(DbgLevel::WARN);  // MORVA_20 is also told its search runs backwards
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "calibration stopped: no frequency delta entered"), 1);
}

TEST_F(RadioCalfreq, ACarrierThatDoesNotStartEndsBeforeTheSearch) {
  // The carrier command's answer is lost, so the search never starts: no capacitance write and no
  // prompt.
  lose_answer_after(0);
  shell->do_calfreq("--ch 5");
  EXPECT_EQ(ops(), std::vector<std::string>{"cw ch=5"});
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "failed to enable Tx CW Mode on ch:                 5"));
  EXPECT_EQ(out(), "");
}

TEST_F(RadioCalfreq, ACapacitanceWriteThatFailsDoesNotStopTheSearch) {
  lose_answer_after(1);  // the carrier answered, the first capacitance write not
  feed_input({"-5", "-3", "10", "2", "1", "0"});
  shell->do_calfreq("--ch 39");
  // The lost write is logged, but the entered deltas still lead to the same result 8.
  EXPECT_TRUE(has_line(DbgLevel::ERROR, TIMED_OUT));
  EXPECT_TRUE(has_line(DbgLevel::INFO, "##Result Channel: 39,             Calibration result: 8"));
}

TEST_F(RadioCalfreq, BadOptionsPrintTheHelpAndSendNothing) {
  // --ch 40 is outside 0-39, --chan is no prefix of --ch, and the quote is unbalanced; each prints
  // the usage and sends nothing.
  for (const char* options : {"--ch 40", "--chan 3", "--ch '3"}) {
    clear_output();
    shell->do_calfreq(options);
    EXPECT_EQ(out().rfind("usage: calfreq", 0), 0u) << options;
  }
  EXPECT_TRUE(journal().empty());
}

}  // namespace
