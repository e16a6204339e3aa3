// The CTE tab's checks, the 32K tab's register composition and pins, and the register tab.
#include <gtest/gtest.h>

#include <QTest>

#include "chipsim/chip_model.h"
#include "co_hci/co_opcodes.h"
#include "gui_fixture.h"
#include "guitk/tabs/cte_tab.h"
#include "guitk/tabs/radio_test_tab.h"
#include "guitk/tabs/reg_rw_tab.h"
#include "guitk/tabs/xtal32k_tab.h"

namespace {

class SmallTabsTest : public GuiFixture {
 protected:
  // Builds a fault that makes the simulated chip stop answering; the tests inject it to reach each
  // tab's failure path.
  static chipsim::FaultSpec no_answer() {
    chipsim::FaultSpec fault;
    fault.fault = chipsim::Fault::NO_ANSWER;
    return fault;
  }
  void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
};

TEST_F(SmallTabsTest, CteChecksOnlyReportAndKeepTheText) {
  start_window(false);
  guitk::CteTab& cte = *gui->built(gui->tab_cte);
  struct Case {
    guitk::CheckedEntry* entry;
    QString typed;
    const char* error;  // nullptr: accepted
  };
  // Each row types a value and leaves the field. A failed check only logs an error and never
  // rewrites the entry. Worked sizes: 26 hex digits are 13 bytes, one over the 12 allowed. "0g1"
  // gets the hex error although its length is also odd, so the hex check comes before the parity
  // check. The empty string fails on size.
  const Case cases[] = {
      {cte.cteLenStr, "2", nullptr},
      {cte.cteLenStr, "20", nullptr},
      {cte.cteLenStr, "1", "CTE Length Invalid Setting(range:2~20)"},
      {cte.cteLenStr, "21", "CTE Length Invalid Setting(range:2~20)"},
      {cte.cteLenStr, "x", "CTE Length Invalid Setting(range:2~20)"},
      {cte.antennaIDsStr, "0001", nullptr},
      {cte.antennaIDsStr, "00010203040506070809101112", "Antenna IDs Invalid Size(range: 2-12                 bytes)"},
      {cte.antennaIDsStr, "", "Antenna IDs Invalid Size(range: 2-12                 bytes)"},
      {cte.antennaIDsStr, "000", "Antenna IDs Byte number is Odd"},
      {cte.antennaIDsStr, "00g1", "Antenna IDs Byte is not Hex. format"},
      {cte.antennaIDsStr, "0g1", "Antenna IDs Byte is not Hex. format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    clear_lines();
    type_and_leave(c.entry, c.typed);
    EXPECT_EQ(c.entry->text(), c.typed);
    // Expects exactly one ERROR line for a rejected value and none for an accepted one, so no
    // value may trip two checks at once.
    EXPECT_EQ(lines_at(DbgLevel::ERROR), c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
  }
}

TEST_F(SmallTabsTest, CapSetRewritesTheChipRegister) {
  start_open(ChipFamily::TIBRO_1X);
  // Seeds the PMU register with a known word, so the read-modify-write done by the Set button can
  // be traced through the log lines below.
  chip->model().write_pmu_reg(chipsim::PMU_TOP_REG_BLADDR, chipsim::PMU_TOP_PMU2_REG_ADDR, 0x12345678, true);
  guitk::Xtal32kTab& tab = *gui->built(gui->tab_cal32k);
  type_and_leave(tab.xtal32K_force_str, "31");
  EXPECT_EQ(tab.xtal32K_force_int->value(), 31);
  click(tab.btn_cap_set);
  // Only the low 12 bits differ (0x678 becomes 0x7FF), so the upper part of the seeded word must
  // survive the update.
  EXPECT_EQ(chip->model().read_pmu_reg(chipsim::PMU_TOP_REG_BLADDR, chipsim::PMU_TOP_PMU2_REG_ADDR, true), 0x123457FFu);
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "before config reg_data = 0x12345678"));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "after config reg_data = 0x123457FF"));

  // With the chip silent, the read half of the update fails and is reported as an ERROR line.
  chip->inject_fault(no_answer());
  clear_lines();
  click(tab.btn_cap_set);
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "failed to read 32k xtal cap"));

  type_and_leave(tab.xtal32K_force_str, "40");
  // An out-of-range value resets both the number and the text to 0, unlike the CTE checks, which
  // keep the typed text.
  EXPECT_EQ(tab.xtal32K_force_int->value(), 0);
  EXPECT_EQ(tab.xtal32K_force_str->text(), "0");
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "Input Parameter out of range"));
}

TEST_F(SmallTabsTest, PinListFollowsTheFamilyAndPinOutSetSendsTheChosenPin) {
  start_open(ChipFamily::LUNDRA);
  guitk::Xtal32kTab& tab = *gui->built(gui->tab_cal32k);
  // LUNDRA offers a single pin, 8. Switching to MORVA_20 refills the list with 13 pins and resets
  // the chosen pin to the first one, 0.
  EXPECT_EQ(tab.combo_xtal32k_pin_out->count(), 1);
  EXPECT_EQ(tab.xtal32k_pin_out_str, "8");

  choose_platform(ChipFamily::MORVA_20);
  EXPECT_EQ(tab.combo_xtal32k_pin_out->count(), 13);
  EXPECT_EQ(tab.xtal32k_pin_out_str, "0");
  choose_text(tab.combo_xtal32k_pin_out, "22");
  EXPECT_EQ(tab.xtal32k_pin_out_str, "22");

  clear_journal();
  click(tab.btn_pin_out_set);
  // Set sends one command whose only parameter byte is the chosen pin number.
  ASSERT_EQ(journal_opcodes(), std::vector<uint16_t>{OPCodes::HCI_XTAL_32K_PIN_OUT_OPCODE});
  EXPECT_EQ(journal().back().params, Bytes{22});
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "assigned pin 22"));
}

TEST_F(SmallTabsTest, RegisterTabWritesAndReadsWordsInHex) {
  // The register tab exists only in engineering mode, so the flag must be set before the window
  // starts.
  guitk::QUORVEL_ENG_MODE = true;
  start_open(ChipFamily::TIBRO_1X);
  guitk::RegRwTab& tab = *gui->built(gui->tab_reg);
  EXPECT_EQ(tab.text_reg_write_addr->text(), "401200D0");
  EXPECT_EQ(tab.text_reg_read_data->text(), "");

  tab.text_reg_write_addr->setText("20001000");
  tab.text_reg_write_data->setText("1f");
  click(tab.btn_write);
  EXPECT_EQ(tab.status_line->text(), "write reg. success");
  tab.text_reg_read_addr->setText("20001000");
  click(tab.btn_read);
  EXPECT_EQ(tab.text_reg_read_data->text(), "0000001F");

  // Nine hex digits exceed 32 bits, so the write is refused.
  tab.text_reg_write_data->setText("100000000");
  click(tab.btn_write);
  EXPECT_EQ(tab.status_line->text(), "write reg. fail");

  clear_journal();
  // An address containing a space is not accepted as hex.
  tab.text_reg_write_addr->setText("4012 00D0");
  click(tab.btn_write);
  EXPECT_EQ(tab.status_line->text(), "write reg. fail");  // unchanged: the button did nothing
  EXPECT_TRUE(journal().empty());

  chip->inject_fault(no_answer());
  click(tab.btn_read);
  // A read that gets no answer shows zero, not the 0000001F read before.
  EXPECT_EQ(tab.text_reg_read_data->text(), "00000000");
}

}  // namespace
