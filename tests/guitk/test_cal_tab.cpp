// The "16M CAL." tab against the virtual chip: layout, the capacitance search driven through its
// pop-ups, polling into the live plots, and the calibration data buttons.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "chipsim/chip_model.h"
#include "gui_fixture.h"
#include "guitk/tabs/cal_tab.h"
#include "guitk/window/gui_main.h"
#include "guitk/tabs/interface_tab.h"
#include "plots/plt_ch_stat.h"
#include "plots/plt_freqoffset.h"
#include "plots/plt_rssi.h"

namespace {

// ---- the tab -------------------------------------------------------------------------------

constexpr uint16_t XTAL_CAP_SET = 0xF803;
// Opcodes that ops() prints in short form; any other opcode prints as hex.
constexpr uint16_t TX_CW_MODE = 0xF802;
constexpr uint16_t DBG_MEM_WRITE = 0xFC02;

// Adds access to the calibration tab, a compact view of the chip's journal, and a simulated person
// who answers each frequency-delta pop-up as it appears.
class CalTabTest : public GuiFixture {
 protected:
  // Goes through gui on every call, so after the window is rebuilt it returns the new window's
  // tab.
  guitk::CalTab& tab() { return *gui->built(gui->tab_cal); }
  static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // The chip's journal as short lines: "cw 19", "cap 0x80", "mem 0x500040AC=0x0", or the opcode.
  std::vector<std::string> ops() const {
    std::vector<std::string> lines;
    char buf[64];
    for (const auto& entry : journal()) {
      const auto& p = entry.params;
      if (entry.opcode == TX_CW_MODE) {
        // Only the first parameter byte is shown, as in "cw 19" after channel 19 was entered.
        snprintf(buf, sizeof buf, "cw %d", p[0]);
      } else if (entry.opcode == XTAL_CAP_SET) {
        snprintf(buf, sizeof buf, "cap 0x%02X", p[0]);
      } else if (entry.opcode == DBG_MEM_WRITE) {
        // Parameters are little-endian bytes: bytes 0 to 3 form the address and bytes 6 to 9 the
        // value. The high byte is cast to unsigned before the 24-bit shift.
        snprintf(buf, sizeof buf, "mem 0x%08X=0x%X", p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24,
                 p[6] | p[7] << 8 | p[8] << 16 | unsigned(p[9]) << 24);
      } else {
        snprintf(buf, sizeof buf, "op 0x%04X", entry.opcode);
      }
      lines.push_back(buf);
    }
    return lines;
  }
  // a is taken by value, so the joined vector is built in that copy.
  static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // caps({0x10, 0x18}) gives {"cap 0x10", "cap 0x18"}, the same form ops() writes for
  // XTAL_CAP_SET.
  static std::vector<std::string> caps(std::vector<int> values) {
    std::vector<std::string> lines;
    char buf[16];
    for (int v : values) {
      snprintf(buf, sizeof buf, "cap 0x%02X", v);
      lines.push_back(buf);
    }
    return lines;
  }

  // A person at the pop-ups: each answer is typed and "Exit" pressed (or the window closed).
  struct Answer {
    QString typed;
    bool close_window = false;
  };
  // What the person noticed on a pop-up: its title, its size, whether the delta entry had focus,
  // the meter text (empty without a meter) and the problem text (empty unless shown).
  struct Seen {
    QString title;
    QSize size;
    bool entry_focused;
    QString meter;
    QString problem;
  };
  // `answer` decides what the person types into each pop-up as it appears.
  std::vector<Seen> answer_popups(const std::function<Answer(guitk::DeltaPopup&)>& answer,
                                  const std::function<void()>& start) {
    // start() blocks while the calibration waits on its pop-ups, so a 1 ms timer plays the person
    // and fires inside whatever event loop is running.
    std::vector<Seen> seen;
    // QPointer turns null when its pop-up is deleted, so a later pop-up at the same address is not
    // mistaken for the one already answered.
    QPointer<guitk::DeltaPopup> answered;
    QTimer person;
    person.setInterval(1);
    QObject::connect(&person, &QTimer::timeout, [&] {
      guitk::DeltaPopup* popup = tab().win_delta_freq;
      // Does nothing until there is a visible pop-up that has not been answered yet.
      if (!popup || popup == answered || !popup->isVisible()) return;
      answered = popup;
      seen.push_back({popup->windowTitle(), popup->size(), popup->focusWidget() == popup->delta_freq_entry,
                      popup->meter_label ? popup->meter_label->text() : QString(),
                      popup->problem_label->isVisible() ? popup->problem_label->text() : QString()});
      // The state is recorded before typing, so focus and the problem text are as the pop-up first
      // appeared.
      const Answer typed = answer(*popup);
      QTest::keyClicks(popup->delta_freq_entry, typed.typed);
      // Closing the window instead of pressing Exit takes the close path, which the tab logs as
      // "on_closing".
      if (typed.close_window)
        popup->close();
      else
        QTest::mouseClick(popup->btn_exit, Qt::LeftButton);
    });
    person.start();
    start();
    // The timer stops once start() returns, so no pop-up is answered after the calibration is
    // over.
    person.stop();
    return seen;
  }
  // Answers are handed out in order; past the end of the list a default Answer types nothing and
  // presses Exit, and the count check below then reports the extra pop-ups.
  std::vector<Seen> answer_popups(std::vector<Answer> answers, const std::function<void()>& start) {
    size_t next = 0;
    const auto seen = answer_popups([&](guitk::DeltaPopup&) { return next < answers.size() ? answers[next++] : Answer{}; },
                                    start);
    EXPECT_EQ(seen.size(), answers.size()) << "pop-ups answered";
    return seen;
  }
  // Each text becomes an Answer that presses Exit.
  static std::vector<Answer> typed(std::vector<QString> texts) {
    std::vector<Answer> answers;
    for (auto& text : texts) answers.push_back({text});
    return answers;
  }

  // Waits, the event loop running, until `done` holds.
  static bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > timeout_ms) return false;
      QTest::qWait(2);
    }
    return true;
  }
};

// No chip is needed for a layout check; the tab must stay shown for each of the families 0 to 4
// picked in the platform list.
TEST_F(CalTabTest, TabSitsAfterCsFccTestForEveryFamilyWithItsRowsAndTexts) {
  start_window(false);
  const int index = gui->tabCtrl->indexOf(gui->tab_cal);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(gui->tabCtrl->tabText(index), "16M CAL.");
  EXPECT_EQ(gui->tabCtrl->tabText(index - 1), "CS FCC Test");
  EXPECT_EQ(gui->tabCtrl->tabText(index + 1), "CTE for Radio Test");
  for (int family = 0; family < 5; ++family) {
    choose_platform(static_cast<ChipFamily>(family));
    EXPECT_TRUE(gui->tab_shown(gui->tab_cal));
  }
  EXPECT_EQ(tab().btn_read_rssi->text(), "Read RSSI");
  EXPECT_EQ(tab().btn_read_freq_offset->text(), "Read Freq. Offset");
  EXPECT_EQ(tab().btn_cap_set->text(), "Cap. Set");
  EXPECT_EQ(tab().btn_freq_cal->text(), "16MXtal Cal.");
  EXPECT_EQ(tab().btn_calplot->text(), "Cal. Plot");
  EXPECT_EQ(tab().btn_calzero->text(), "Zero Cal. Data");
  EXPECT_EQ(tab().btn_calplot->defaultBackground, QColor("#005cb2"));
  EXPECT_EQ(tab().rssi_read_timeout_str->text(), "100");
  EXPECT_EQ(tab().freqoffset_read_timeout_str->text(), "100");
  EXPECT_EQ(tab().xtal16M_force_str->text(), "");
  EXPECT_EQ(tab().xtal16M_ch_str->text(), "0");
  EXPECT_EQ(tab().calibration_result_line->text(), "Calibration Result");
  EXPECT_EQ(tab().freqoffset_result_line->text(), "Frequency Offset");
  EXPECT_EQ(tab().calibration_result_line->font().pointSize(), 11);

  // The edit limits keep the two calibration entries well-formed.
  tab().xtal16M_force_str->setText("1F2");
  EXPECT_EQ(tab().xtal16M_force_str->text(), "1F");
  tab().xtal16M_ch_str->setText("40");
  EXPECT_EQ(tab().xtal16M_ch_str->text(), "");
}

// VALLEN with channel 19 takes seven answers: five for the steps whose titles count down from
// Iteration=4 to 0, then two for the final iteration, both at cap 0x14.
TEST_F(CalTabTest, FiveStepSearchThroughThePopups) {
  start_open(ChipFamily::VALLEN);
  type_and_leave(tab().xtal16M_ch_str, "19");
  const auto seen = answer_popups(typed({"900", "-700", "-200", "300", "40", "-35", "-30"}),
                                  [&] { click(tab().btn_freq_cal); });
  std::vector<QString> titles;
  for (const Seen& s : seen) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<QString>{"Freq. Delta Iteration=4", "Freq. Delta Iteration=3",
                                          "Freq. Delta Iteration=2", "Freq. Delta Iteration=1",
                                          "Freq. Delta Iteration=0", "Freq. Delta Final Iteration",
                                          "Freq. Delta Final Iteration"}));
  // Every pop-up opens at 460x300 with the delta entry focused.
  EXPECT_EQ(seen[0].size, QSize(460, 300));
  EXPECT_TRUE(seen[0].entry_focused);
  EXPECT_EQ(seen[0].meter, "");  // the fixture's window has no meter: a real port's pop-up
  // 0x10 kept, 0x18 and 0x14 removed, 0x12 and 0x13 kept; the extra check 0x14 beats 40 Hz.
  EXPECT_EQ(ops(), concat(concat({"cw 19"}, caps({0x10, 0x18, 0x14, 0x12, 0x13, 0x14, 0x14})), {"cw 255"}));
  // Channel 19 shows as 2402 + 2*19 = 2440 MHz, and the last answer, -30, is the stored offset.
  EXPECT_EQ(tab().calibration_result_line->text(), "Cal. Result: Ch=2440MHz, Cap.=0x14, Offset=-30");
  // The result is stored per channel at index 19, while the per-step arrays keep each step's cap
  // and answer in order: index 1 holds the second answer -700, and index 5 holds the first final
  // check.
  EXPECT_EQ(tab().xtal16M_cap[19], 0x14);
  EXPECT_EQ(tab().xtal16M_delta[19], -30);
  EXPECT_EQ(tab().xtal16M_cap_iteration[0], 0x10);
  EXPECT_EQ(tab().xtal16M_delta_iteration[1], -700);
  EXPECT_EQ(tab().xtal16M_cap_iteration[5], 0x14);
  EXPECT_EQ(tab().xtal16M_delta_iteration[5], -30);
  // The first five TRACE lines follow one step: the cap is set, the input is awaited, the delta is
  // parsed, and the next step's cap is set.
  const std::vector<std::string> trace = lines_at(DbgLevel::TRACE);
  const std::vector<std::string> first_step{"loop=4 set xtal cap value: 0x10", "before delta input", "after delta input",
                                            "freq_delta :900", "loop=3 set xtal cap value: 0x18"};
  ASSERT_GE(trace.size(), first_step.size());
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 5), first_step);
  // The trace prints the result as 20, which is 0x14 in decimal.
  for (const char* line : {"freq_delta<0 case: 0x10", "Delta set xtal cap value: 0x14",
                           "Final Test set xtal cap value: 0x14", "##Result: Delta=-30",
                           "##Result Channel: 19,Calibration result: 20"})
    EXPECT_TRUE(has_line(DbgLevel::TRACE, line)) << line;
}

// TIBRO_1X with channel 0 searches eight bits from 0x80 down to 0x01. With every answer +500 and
// all errors equal, the final check goes back to the first value, 0x80, for nine answers in all.
TEST_F(CalTabTest, EightStepSearchWithPositiveErrorsKeepsTheFirstValue) {
  start_open(ChipFamily::TIBRO_1X);
  answer_popups(typed({"500", "500", "500", "500", "500", "500", "500", "500", "500"}),
                [&] { click(tab().btn_freq_cal); });
  EXPECT_EQ(ops(), concat(concat({"cw 0"}, caps({0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x80})), {"cw 255"}));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "freq_delta > 0 case: 0x0 restore"));
  EXPECT_EQ(tab().calibration_result_line->text(), "Cal. Result: Ch=2402MHz, Cap.=0x80, Offset=500");
}

// Each case refills the per-step records with 7 so that any unwritten position shows. The journal
// must end with the memory write instead of "cw 255", and no result or per-channel value may be
// stored.
TEST_F(CalTabTest, AnEmptyEntryStopsTheCalibrationWithoutAResultKeepingTheStepsAnswered) {
  start_open(ChipFamily::VALLEN);
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<int> caps_set;
    int64_t first_step_cap, first_step_delta;  // position 0 of the per-step record
  };
  // In "second step empty" the first answer, 900, is recorded at position 0; in the other two
  // cases no step was answered, so position 0 keeps its 7.
  const Case cases[] = {
      {"second step empty", {{"900"}, {""}}, {0x10, 0x18}, 0x10, 900},
      {"closed at once", {{"", true}}, {0x10}, 7, 7},
      // The edit limit empties the entry: its emptied text, not what was typed, is the answer.
      {"typed 15k", {{"15k"}}, {0x10}, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tab().xtal16M_cap_iteration.fill(7);
    tab().xtal16M_delta_iteration.fill(7);
    clear_journal();
    clear_lines();
    answer_popups(c.answers, [&] { click(tab().btn_freq_cal); });
    EXPECT_TRUE(lines_at(DbgLevel::WARN).empty());  // not asked again
    std::vector<std::string> expected{"cw 0"};
    for (int cap : c.caps_set) expected.push_back(caps({cap}).front());
    // A stopped run ends with this memory write, where a finished run ends with "cw 255".
    expected.push_back("mem 0x500040AC=0x0");
    EXPECT_EQ(ops(), expected);
    EXPECT_EQ(tab().calibration_result_line->text(), "Calibration Result");
    EXPECT_EQ(tab().xtal16M_cap[0], 0);
    EXPECT_EQ(tab().xtal16M_delta[0], 0);
    EXPECT_EQ(tab().xtal16M_cap_iteration[0], c.first_step_cap);
    EXPECT_EQ(tab().xtal16M_delta_iteration[0], c.first_step_delta);
    EXPECT_EQ(tab().xtal16M_cap_iteration[1], 7);  // no answer, nothing recorded
    EXPECT_TRUE(has_line(DbgLevel::TRACE, "after delta input"));
    // "on_closing" is expected exactly when the case closed the window.
    EXPECT_EQ(has_line(DbgLevel::TRACE, "on_closing"), c.answers.back().close_window);
  }
}

// "-" and 1e20, a value beyond any 64-bit signed number, are refused: the same step's pop-up comes
// back with a problem text, and each refusal logs one WARN. The six answers of -5 that follow then
// finish the search.
TEST_F(CalTabTest, AnEntryThatIsNotAWholeNumberIsAskedAgain) {
  start_open(ChipFamily::VALLEN);
  const auto seen = answer_popups(typed({"-", "99999999999999999999", "-5", "-5", "-5", "-5", "-5", "-5"}),
                                  [&] { click(tab().btn_freq_cal); });
  ASSERT_EQ(seen.size(), 8u);
  for (int i : {1, 2}) {
    EXPECT_EQ(seen[i].title, "Freq. Delta Iteration=4");  // the same step again
    EXPECT_TRUE(seen[i].problem.startsWith("Not a signed whole number: ")) << seen[i].problem.toStdString();
  }
  EXPECT_EQ(lines_at(DbgLevel::WARN).size(), 2u);
  // Every bit removed; equal errors keep the first value.
  EXPECT_EQ(ops(), concat(concat({"cw 0"}, caps({0x10, 0x08, 0x04, 0x02, 0x01, 0x10})), {"cw 255"}));
  EXPECT_EQ(tab().calibration_result_line->text(), "Cal. Result: Ch=2402MHz, Cap.=0x10, Offset=-5");
}

// The chip's best cap is 0x13 and the chip is attached as the window's meter. The person copies
// the fourth space-separated field of the meter label, the value after "virtual chip meter:", so
// the search follows the chip's own readings.
TEST_F(CalTabTest, TheVirtualChipsMeterLeadsToItsBestCapacitance) {
  for (ChipFamily family : {ChipFamily::VALLEN, ChipFamily::LUNDRA}) {
    SCOPED_TRACE(static_cast<int>(family));
    chipsim::ChipConfig config;  // the chip does not know the family: the window tells it
    config.xtal_best_cap = 0x13;
    // The window is built by hand so that attach_virtual_chip runs between construction and start;
    // the old window goes before its chip, as in start_open.
    gui.reset();
    chip = std::make_unique<chipsim::VirtualChip>(config);
    chip->start();
    write_file(guitk::INI_FILE, "[uartsave]\nplatform = " + std::to_string(static_cast<int>(family)) + "\n");
    gui = std::make_unique<guitk::GuiTk>(short_timings());
    gui->pin_port({chip->port_path(), "Sondel virtual chip"});
    // An empty port source leaves only the pinned chip in the list.
    gui->set_port_source([] { return std::vector<PortEntry>{}; });
    guitk::attach_virtual_chip(*gui, *chip);
    gui->start();
    open_port();

    // The person types what the meter beside the entry shows.
    const auto seen = answer_popups(
        [](guitk::DeltaPopup& popup) {
          return Answer{popup.meter_label ? popup.meter_label->text().section(' ', 3, 3) : QString()};
        },
        [&] { click(tab().btn_freq_cal); });
    EXPECT_EQ(tab().xtal16M_cap[0], 0x13);
    EXPECT_EQ(chip->model().xtal_cap(), 0x13);
    EXPECT_TRUE(tab().calibration_result_line->text().startsWith("Cal. Result: Ch=2402MHz, Cap.=0x13, Offset="));
    EXPECT_LT(std::abs(tab().xtal16M_delta[0]), 500);  // the meter's own noise
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen[0].meter.startsWith("virtual chip meter: ")) << seen[0].meter.toStdString();
  }
}

// "2c" is sent as cap 0x2C, while a second press with the entry empty sends nothing, so the
// journal holds one entry.
TEST_F(CalTabTest, CapSetAndTheCalibrationDataButtons) {
  start_open(ChipFamily::LUNDRA);
  tab().xtal16M_force_str->setText("2c");
  click(tab().btn_cap_set);
  tab().xtal16M_force_str->setText("");
  click(tab().btn_cap_set);
  EXPECT_EQ(ops(), std::vector<std::string>{"cap 0x2C"});

  // Values are planted for channel 3 and step 0 so the plot title and the zeroing can be checked
  // without a run.
  tab().xtal16M_cap[3] = 0x44;
  tab().xtal16M_delta[3] = -12;
  tab().xtal16M_cap_iteration[0] = 0x80;
  tab().xtal16M_ch_str->setText("3");
  click(tab().btn_calplot);
  click(tab().btn_calplot);
  ASSERT_EQ(tab().cal_plots.size(), 2u);  // a new window each press
  EXPECT_EQ(tab().cal_plots[0]->window()->windowTitle(), "Result: Update Ch=3,Offset=-12,Cap.=0x44");
  EXPECT_EQ(tab().cal_plots[1]->content()->steps.size(), 9u);
  // Zero Cal. Data clears the per-channel result but leaves the per-step records.
  click(tab().btn_calzero);
  EXPECT_EQ(tab().xtal16M_cap[3], 0);
  EXPECT_EQ(tab().xtal16M_delta[3], 0);
  EXPECT_EQ(tab().xtal16M_cap_iteration[0], 0x80);  // the steps stay
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "do_calplot"));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "do_calzero_data"));

  // With no channel set, no window is added and a WARN states the accepted range.
  tab().xtal16M_ch_str->setText("");
  click(tab().btn_calplot);
  EXPECT_EQ(tab().cal_plots.size(), 2u);
  EXPECT_EQ(lines_at(DbgLevel::WARN), std::vector<std::string>{"Cal. Plot needs an RF Channel from 0 to 39"});
  // Closes the plot windows that are still open; window() is checked because one may already be
  // gone.
  for (auto& plot : tab().cal_plots)
    if (plot->window()) plot->window()->close();
}

// A chip is pinned but the port is never opened, so each chip button returns without sending,
// while Cal. Plot needs only stored data.
TEST_F(CalTabTest, ButtonsThatTalkToTheChipDoNothingWithoutAPort) {
  start_window(true);
  click(tab().btn_read_rssi);
  click(tab().btn_read_freq_offset);
  click(tab().btn_freq_cal);
  tab().xtal16M_force_str->setText("10");
  click(tab().btn_cap_set);
  EXPECT_FALSE(tab().rssi_plot->is_presenting());
  EXPECT_FALSE(tab().freq_offset_plot->is_presenting());
  EXPECT_EQ(tab().win_delta_freq, nullptr);
  EXPECT_TRUE(journal().empty());
  click(tab().btn_calplot);  // works without a port
  EXPECT_EQ(tab().cal_plots.size(), 1u);
  tab().cal_plots[0]->window()->close();
}

// Polls RSSI every 2 ms on TIBRO_1X and checks what the plot shows before and after its window is
// closed and opened again.
TEST_F(CalTabTest, PollingFeedsThePlotUntilItsWindowCloses) {
  start_open(ChipFamily::TIBRO_1X);
  tab().rssi_read_timeout_str->setText("2");
  click(tab().btn_read_rssi);
  plots::PlotWindow* window = tab().rssi_plot->window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return tab().rssi_plot->x1() >= 3; }));
  click(tab().btn_read_rssi);  // a second press: still one window and one thread
  EXPECT_EQ(tab().rssi_plot->window(), window);
  EXPECT_TRUE(tab().rssi_plot->title().startsWith("Quorvel-BLE RSSI Report: Avg. rssi=-"));

  // After the close, a short wait lets any reading in flight finish; the journal is then cleared
  // and must stay empty, which shows that polling stopped.
  window->close();
  QTest::qWait(20);
  clear_journal();
  QTest::qWait(30);
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(tab().rssi_plot->x1(), 0);

  click(tab().btn_read_rssi);  // opening again counts from 1
  ASSERT_TRUE(wait_until([&] { return tab().rssi_plot->x1() >= 1; }));
  EXPECT_EQ(tab().rssi_plot->points().xs().front(), 1);
  tab().rssi_plot->window()->close();
}

// The chip is given VALLEN in its config as well as in the settings file.
TEST_F(CalTabTest, FrequencyOffsetPollingEndsWithTheMedian) {
  chipsim::ChipConfig config;
  config.family = ChipFamily::VALLEN;
  start_open(ChipFamily::VALLEN, config);
  tab().freqoffset_read_timeout_str->setText("1");
  click(tab().btn_read_freq_offset);
  ASSERT_TRUE(wait_until([&] { return tab().freq_offset_plot->x1() >= 5; }));
  // Closing the plot ends polling, and the median is then written after "=" in the result line.
  tab().freq_offset_plot->window()->close();
  ASSERT_TRUE(wait_until([&] { return tab().freqoffset_result_line->text() != "Frequency Offset"; }));
  // Idle, the chip's offset sits near that of the trim at mid band: cap 0x10 against 0x13.
  const int median = tab().freqoffset_result_line->text().section('=', 1).toInt();
  EXPECT_TRUE(tab().freqoffset_result_line->text().startsWith("Frequency Offset: ="));
  // 3 * 0.82 * 2440 is about 6002 Hz, and the tolerance of 2000 covers the chip's noise.
  EXPECT_NEAR(median, 3 * 0.82 * 2440, 2000);
}

// "1.5" is not a whole number of milliseconds, so polling reads once, warns and stops, and the
// plot stays open.
TEST_F(CalTabTest, APeriodThatIsNotAWholeNumberEndsPollingAfterOneReading) {
  start_open(ChipFamily::TIBRO_1X);
  tab().freqoffset_read_timeout_str->setText("1.5");
  click(tab().btn_read_freq_offset);
  ASSERT_TRUE(wait_until([&] { return tab().freq_offset_plot->x1() >= 1; }));
  QTest::qWait(30);
  EXPECT_EQ(tab().freq_offset_plot->x1(), 1);
  EXPECT_EQ(journal().size(), 1u);
  EXPECT_EQ(lines_at(DbgLevel::WARN),
            std::vector<std::string>{"Frequency offset polling stopped: the period is not a whole number of milliseconds"});
  tab().freqoffset_read_timeout_str->setText("1");
  click(tab().btn_read_freq_offset);  // the plot is still open: no effect
  QTest::qWait(20);
  EXPECT_EQ(journal().size(), 1u);
  tab().freq_offset_plot->window()->close();
  QTest::qWait(20);
  // No median is written when polling stopped on a bad period.
  EXPECT_EQ(tab().freqoffset_result_line->text(), "Frequency Offset");
}

// Both plots poll with a period of 0; destroying the window must end both threads so that nothing
// more reaches the chip.
TEST_F(CalTabTest, ClosingTheWindowWhilePollingEndsTheThreads) {
  start_open(ChipFamily::TIBRO_1X);
  tab().rssi_read_timeout_str->setText("0");
  tab().freqoffset_read_timeout_str->setText("0");
  click(tab().btn_read_rssi);
  click(tab().btn_read_freq_offset);
  ASSERT_TRUE(wait_until([&] { return tab().rssi_plot->x1() >= 3 && tab().freq_offset_plot->x1() >= 3; }));
  gui->close();
  gui.reset();  // joins the threads before the engine goes
  clear_journal();
  QTest::qWait(20);
  EXPECT_TRUE(journal().empty());
}

// Reopening the port stops polling that ran on the old engine and says so in a WARN.
TEST_F(CalTabTest, ReopeningThePortStopsPollingOnTheOldEngine) {
  start_open(ChipFamily::TIBRO_1X);
  tab().rssi_read_timeout_str->setText("1");
  click(tab().btn_read_rssi);
  ASSERT_TRUE(wait_until([&] { return tab().rssi_plot->x1() >= 2; }));
  QTest::mouseClick(gui->tab_if->btn_close_com, Qt::LeftButton);
  open_port();
  EXPECT_FALSE(tab().rssi_plot->is_presenting());
  EXPECT_TRUE(has_line(DbgLevel::WARN, "polling stopped: the port was opened again"));
}

}  // namespace

namespace {

// Both plots poll at period 0, and every point shown must lie in its own plot's range: RSSI
// between -100 and -50, offset between 2000 and 10000. A reading handed to the wrong plot would
// fall outside its range.
TEST_F(CalTabTest, BothPlotsPollingAtOnceNeverTakeEachOthersReadings) {
  chipsim::ChipConfig config;
  config.family = ChipFamily::VALLEN;  // idle: RSSI near -78 dBm, offset near +6 kHz (trim 0x10, best 0x13)
  start_open(ChipFamily::VALLEN, config);
  tab().rssi_read_timeout_str->setText("0");
  tab().freqoffset_read_timeout_str->setText("0");
  click(tab().btn_read_rssi);
  click(tab().btn_read_freq_offset);
  // Look at the points shown until each plot has had more readings than it shows.
  const auto all_in_range = [&] {
    for (int64_t rssi : tab().rssi_plot->points().ys()) EXPECT_TRUE(rssi > -100 && rssi < -50) << rssi;
    for (int64_t offset : tab().freq_offset_plot->points().ys()) EXPECT_TRUE(offset > 2000 && offset < 10000) << offset;
    // The range checks run on every pass of wait_until, which ends once both plots are past 25.
    return tab().rssi_plot->x1() > 25 && tab().freq_offset_plot->x1() > 25;
  };
  EXPECT_TRUE(wait_until(all_in_range, 10000));
  tab().rssi_plot->window()->close();
  tab().freq_offset_plot->window()->close();
}

}  // namespace

namespace {

// The engine would wait this long for a silent chip: a join or a stop that waits out an
// exchange shows as a close or an open that takes seconds.
constexpr double PATIENT_TIMEOUT_S = 30.0;  // what a wait that is not ended would take
constexpr qint64 QUICK_MS = 10000;  // generous for a loaded machine: a stop is seen within milliseconds

// From now on the chip answers nothing.
void silence(chipsim::VirtualChip& chip) {
  // The large count keeps the fault in force for the rest of the test.
  chipsim::FaultSpec silent;
  silent.fault = chipsim::Fault::NO_ANSWER;
  silent.count = 1000000;
  chip.inject_fault(silent);
}

// The chip comes back on the same path before the lost port reconnects: Close COM and Open COM
// must end the polling's wait on the old connection, not wait it out.
TEST_F(CalTabTest, TrustOpenComAfterAnUnplugWithAPlotPollingNeverFreezesTheWindow) {
  // start_open is not used, so that the reconnect interval can be set before the port opens. The
  // HCI timeout is set after the open, on the command shell then in use, and any wait on the lost
  // connection would then take 30 s, far beyond QUICK_MS.
  chip = std::make_unique<chipsim::VirtualChip>();
  chip->start();
  write_file(guitk::INI_FILE, "[uartsave]\nplatform = " + std::to_string(static_cast<int>(ChipFamily::TIBRO_1X)) + "\n");
  start_window();
  gui->shared().timings.transport.reconnect_interval_s = PATIENT_TIMEOUT_S;
  open_port();
  gui->shared().cmd_shell->timings.hci_timeout_s = PATIENT_TIMEOUT_S;
  tab().rssi_read_timeout_str->setText("1");
  click(tab().btn_read_rssi);
  ASSERT_TRUE(wait_until([&] { return tab().rssi_plot->x1() >= 2; }));
  // After the unplug the test waits for the serial ERROR before plugging the chip back in on the
  // same path.
  chip->unplug();
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& line : lines_at(DbgLevel::ERROR))
      // The read or a plot's write, whichever comes first, finds the port gone.
      if (line.rfind("Serial read failed: ", 0) == 0 || line.rfind("Serial write failed: ", 0) == 0) return true;
    return false;
  }));
  chip->replug();
  QElapsedTimer reopening;
  reopening.start();
  QTest::mouseClick(gui->tab_if->btn_close_com, Qt::LeftButton);
  EXPECT_TRUE(has_line(DbgLevel::INFO, "UART not ready"));
  open_port();
  // The timing covers Close COM and Open COM together.
  EXPECT_LT(reopening.elapsed(), QUICK_MS) << "the window waited for the lost port";
  EXPECT_FALSE(tab().rssi_plot->is_presenting());
}

// The person's first answer silences the chip and closes the main window, so the search's next
// command gets no reply. The close must end the wait at once instead of sitting out the 30 s HCI
// timeout.
TEST_F(CalTabTest, ClosingTheMainWindowWhileAPopupWaitsStopsTheCalibration) {
  start_open(ChipFamily::VALLEN);
  gui->shared().cmd_shell->timings.hci_timeout_s = PATIENT_TIMEOUT_S;
  QElapsedTimer closing;
  answer_popups(
      [&](guitk::DeltaPopup&) {
        silence(*chip);
        closing.start();
        gui->close();  // leaves every event loop, the pop-up's wait included
        return Answer{"5"};
      },
      [&] { click(tab().btn_freq_cal); });
  EXPECT_LT(closing.elapsed(), QUICK_MS) << "the stop waited for the silent chip";
  // The stop still goes out; nothing waits for its answer.
  ASSERT_TRUE(chip->wait_for_journal(3, std::chrono::seconds(5)));
  EXPECT_EQ(ops(), (std::vector<std::string>{"cw 0", "cap 0x10", "mem 0x500040AC=0x0"}));
  EXPECT_EQ(tab().calibration_result_line->text(), "Calibration Result");
  // The pop-up is gone once the calibration has stopped.
  EXPECT_EQ(tab().win_delta_freq, nullptr);
}

// Leaves both plots blocked on a read that the chip will never answer.
class CalTabSilentChipTest : public CalTabTest {
 protected:
  // Both plots poll, then the chip falls silent while a read waits for its answer.
  void poll_until_silent() {
    start_open(ChipFamily::TIBRO_1X);
    gui->shared().cmd_shell->timings.hci_timeout_s = PATIENT_TIMEOUT_S;
    tab().rssi_read_timeout_str->setText("1");
    tab().freqoffset_read_timeout_str->setText("1");
    click(tab().btn_read_rssi);
    click(tab().btn_read_freq_offset);
    ASSERT_TRUE(wait_until([&] { return tab().rssi_plot->x1() >= 1 && tab().freq_offset_plot->x1() >= 1; }));
    // Once both plots have a reading, the chip is silenced. The journal is cleared and watched
    // again so that a request is known to be pending, and a short wait lets it reach its wait for
    // the answer.
    silence(*chip);
    clear_journal();
    ASSERT_TRUE(wait_until([&] { return !journal().empty(); }));
    QTest::qWait(10);
  }
};

TEST_F(CalTabSilentChipTest, ClosingTheWindowEndsThePollingAtOnce) {
  // ASSERT_NO_FATAL_FAILURE ends the test if the helper failed, since the helper's own ASSERTs
  // leave only the helper.
  ASSERT_NO_FATAL_FAILURE(poll_until_silent());
  QElapsedTimer closing;
  closing.start();
  gui->close();
  gui.reset();
  EXPECT_LT(closing.elapsed(), QUICK_MS);
  // The ERROR gives the closing window as the reason the pending task ended.
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "HCI task ended without an answer: the window is closing"));
}

TEST_F(CalTabSilentChipTest, OpenComAfterCloseComDoesNotWaitForThePolling) {
  ASSERT_NO_FATAL_FAILURE(poll_until_silent());
  QElapsedTimer reopening;
  reopening.start();
  click(gui->tab_if->btn_close_com);
  open_port();
  EXPECT_LT(reopening.elapsed(), QUICK_MS);
  // Here the ERROR gives the closed port as the reason.
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "HCI task ended without an answer: the port was closed"));
  EXPECT_FALSE(tab().rssi_plot->is_presenting());
}

}  // namespace

namespace {

// Queries both windows through Qt's accessibility interfaces: the pop-up must report the Dialog
// role with its title as name, its entry must have a descriptive name, and the plot window must
// report the Window role named by its title.
TEST_F(CalTabTest, PopupAndPlotWindowsShowAsADialogAndAFrameNamedByTheirTitles) {
  start_open(ChipFamily::VALLEN);
  QAccessible::Role role = QAccessible::NoRole;
  QString name, entry_name;
  answer_popups(
      [&](guitk::DeltaPopup& popup) {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&popup);
        role = window->role();
        name = window->text(QAccessible::Name);
        entry_name = QAccessible::queryAccessibleInterface(popup.delta_freq_entry)->text(QAccessible::Name);
        // The pop-up is closed without typing, which ends the calibration after the first pop-up.
        return Answer{"", true};
      },
      [&] { click(tab().btn_freq_cal); });
  EXPECT_EQ(role, QAccessible::Dialog);
  EXPECT_EQ(name, "Freq. Delta Iteration=4");
  EXPECT_EQ(entry_name, "Enter Frequency Delta Value Test with Equipment");

  click(tab().btn_calplot);
  ASSERT_EQ(tab().cal_plots.size(), 1u);
  QWidget* plot = tab().cal_plots[0]->window();
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(plot);
  EXPECT_EQ(frame->role(), QAccessible::Window);
  EXPECT_FALSE(plot->windowTitle().isEmpty());
  EXPECT_EQ(frame->text(QAccessible::Name), plot->windowTitle());
  plot->close();
}

}  // namespace
