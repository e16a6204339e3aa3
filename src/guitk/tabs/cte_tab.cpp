/*
 * Builds the CTE tab's controls and checks its two typed entries: the CTE length must be a whole
 * number from 2 to 20, and the antenna ID text must be hex digits forming 2 to 12 whole bytes. The
 * focus-out checks only log an error and return false; they leave the entry as typed. cte_options
 * turns the current controls into the argument text that the radio test appends to its transmit
 * and receive commands.
 */
#include "guitk/tabs/cte_tab.h"

#include <QGridLayout>
#include <algorithm>
#include <cctype>

#include "guitk/widgets/widget_styles.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace guitk {

namespace {

constexpr int MIN_CTE_LEN = 2, MAX_CTE_LEN = 20;
constexpr size_t MIN_ANTENNA_IDS = 2, MAX_ANTENNA_IDS = 12;
constexpr int CHECK_BUTTON_PAD = 5;

}  // namespace

// The checks run in order (hex, then even length, then byte count), so only the first failure is
// reported. For example, "0A1" is hex but odd, and "0A0B" is two bytes and passes. An empty text
// passes the hex and even checks but fails the size check with 0 bytes.
std::optional<std::string> antenna_ids_problem(const std::string& text) {
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
    return "Antenna IDs Byte is not Hex. format";
  if (text.size() % 2 != 0) return "Antenna IDs Byte number is Odd";
  const size_t id_bytes = text.size() / 2;
  if (id_bytes < MIN_ANTENNA_IDS || id_bytes > MAX_ANTENNA_IDS)
    return "Antenna IDs Invalid Size(range: 2-12                 bytes)";
  return std::nullopt;
}

void CteTab::layout_tabCTE() {
  QGridLayout* grid = _setup_tab_layout(this);
  // Returns the box it pads, so it can wrap create_check_button in one expression.
  auto padded = [](QCheckBox* box) {
    box->setContentsMargins(CHECK_BUTTON_PAD, 0, CHECK_BUTTON_PAD, 0);
    return box;
  };
  enableCTE = padded(create_check_button(this, "Enable CTE"));
  grid->addWidget(enableCTE, 0, 0, Qt::AlignLeft);

  _create_standard_label(grid, "CTE Length", 1);
  cteLen_noCTE = padded(create_check_button(this, "No CTE"));
  grid->addWidget(cteLen_noCTE, 1, 1, Qt::AlignLeft);
  cteLenStr = _create_standard_entry(grid, "20", [this] { return cteLen_focusout(); }, 1);

  _create_standard_label(grid, "CTE Type", 2);
  cteTypeSelect = create_list(this, {"AoA", "AoD(1us)", "AoD(2us)"});
  grid->addWidget(cteTypeSelect, 2, 1, 1, 2);

  _create_standard_label(grid, "Antenna IDs(LSB first)", 3);
  antennaIDsStr = create_entry(this, "000100020003000100020003");
  antennaIDsStr->set_focusout_check([this] { return antennaIDs_focusout(); });
  grid->addWidget(antennaIDsStr, 3, 1, 1, 2);

  _create_standard_label(grid, "Slot Duration", 4);
  slotDurSelect = create_list(this, {"1us", "2us"});
  grid->addWidget(slotDurSelect, 4, 1, 1, 2);
  finish_tab_layout(grid);
}

bool CteTab::cteLen_focusout() {
  // A text that is not a whole number comes back empty and is rejected together with out-of-range
  // lengths.
  const auto length = parse_whole_number(cteLenStr->value());
  if (length && *length >= MIN_CTE_LEN && *length <= MAX_CTE_LEN) return true;
  dbg_print(DbgLevel::ERROR, "CTE Length Invalid Setting(range:2~20)");
  return false;
}

bool CteTab::antennaIDs_focusout() {
  const auto problem = antenna_ids_problem(antennaIDsStr->value());
  if (problem) dbg_print(DbgLevel::ERROR, *problem);
  return !problem;
}

std::optional<std::string> CteTab::cte_options(bool with_slot) const {
  // Starts at 0, so ticking "No CTE" sends length 0 without reading the entry. Only a length read
  // from the entry can be empty and so cancel the options.
  std::optional<int64_t> length = 0;
  if (!cteLen_noCTE->isChecked()) length = parse_whole_number(cteLenStr->value());
  if (!length) return std::nullopt;
  const std::string ant_id = antennaIDsStr->value();
  // --SP_len is the antenna byte count, half the text length. The text is not checked again here.
  // For example, length 20, "AoD(1us)" (position 1) and a 24-character ID text give " --cte_len 20
  // --cte_type 1 --SP_len 12 --ant_id " followed by that text.
  std::string options = " --cte_len " + std::to_string(*length) + " --cte_type " +
                        std::to_string(cteTypeSelect->currentIndex()) + " --SP_len " +
                        std::to_string(ant_id.size() / 2) + " --ant_id " + ant_id;
  // The slot value is the list position plus one: "1us" gives 1 and "2us" gives 2.
  if (with_slot) options += " --slot " + std::to_string(slotDurSelect->currentIndex() + 1);
  return options;
}

}  // namespace guitk
