#pragma once
// The "CTE for Radio Test" tab: the constant tone extension settings that the radio test's
// transmit and receive tests add for the MORVA families. It has no button of its own.
#include <QCheckBox>
#include <QComboBox>
#include <QWidget>
#include <optional>
#include <string>

#include "guitk/widgets/checked_entry.h"
#include "quorvel_hw/co_bt_defines.h"

namespace guitk {

// What is wrong with an antenna ID text, or nothing when it is acceptable.
std::optional<std::string> antenna_ids_problem(const std::string& text);

class CteTab : public QWidget {
 public:
  static constexpr const char* TITLE = "CTE for Radio Test";
  static bool shown_for(ChipFamily family) { return is_morva_family(family); }

  void layout_tabCTE();

  bool cteLen_focusout();
  bool antennaIDs_focusout();

  // A tab never built was never ticked.
  bool cte_enabled() const { return enableCTE && enableCTE->isChecked(); }
  // The CTE options of the test commands' argument text, each with a leading blank; the
  // receive test adds the slot. Nothing when the length entry holds no number.
  std::optional<std::string> cte_options(bool with_slot) const;

  QCheckBox* enableCTE = nullptr;
  QCheckBox* cteLen_noCTE = nullptr;
  CheckedEntry* cteLenStr = nullptr;
  QComboBox* cteTypeSelect = nullptr;
  CheckedEntry* antennaIDsStr = nullptr;
  QComboBox* slotDurSelect = nullptr;
};

}  // namespace guitk
