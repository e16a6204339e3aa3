// The option parsers of `txtest`, `rxtest` and `calfreq` as data: one row per option, and per
// family which power row and which CTE rows the parsers get.
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "app_cmds/radio_options.h"
#include "co_hci/hci_pkt.h"

namespace app_cmds {

namespace {

// How build_parser registers a row: an integer from a set of allowed values, a flag with no value,
// or free text.
enum class Kind { INT, FLAG, TEXT };

// allowed, metavar and default_value matter only for INT rows; flag_row and text_row leave them
// empty or zero.
struct OptionRow {
  Kind kind;
  const char* name;
  std::vector<int> allowed;
  const char* metavar;
  int default_value;
  const char* help;
};

// Inclusive at both ends: range(0, 76) holds the 77 values 0 to 76.
std::vector<int> range(int first, int last) {
  std::vector<int> values(static_cast<size_t>(last - first + 1));
  std::iota(values.begin(), values.end(), first);
  return values;
}

OptionRow int_row(const char* name, std::vector<int> allowed, const char* metavar, int default_value,
                  const char* help) {
  return {Kind::INT, name, std::move(allowed), metavar, default_value, help};
}
// "packet type (0-7) default:0, 0 for PRBS9, 1 for 11110000, ...", from the payload table.
const std::string& payload_type_help() {
  // Built once and kept static, because the OptionRow keeps only the const char* that c_str()
  // returns, and that pointer must stay valid for as long as the row exists.
  static const std::string help = [] {
    std::string text = "packet type (0-7) default:0";
    int value = 0;
    // Each payload name gets the number of its place in LE_TEST_PAYLOAD_NAMES, counting from 0.
    for (const char* name : LE_TEST_PAYLOAD_NAMES) text += ", " + std::to_string(value++) + " for " + name;
    return text;
  }();
  return help;
}

OptionRow flag_row(const char* name, const char* help) { return {Kind::FLAG, name, {}, "", 0, help}; }
OptionRow text_row(const char* name, const char* help) { return {Kind::TEXT, name, {}, "", 0, help}; }

// Option names, shared by the tables and the readers below.
constexpr const char* CHAN = "--chan";
constexpr const char* TYPE = "--type";
constexpr const char* LEN = "--len";
constexpr const char* RATE = "--rate";
constexpr const char* PWR = "--pwr";
constexpr const char* CTE_LEN = "--cte_len";
constexpr const char* CTE_TYPE = "--cte_type";
constexpr const char* SP_LEN = "--SP_len";
constexpr const char* ANT_ID = "--ant_id";
constexpr const char* SLOT = "--slot";
constexpr const char* INFINITE = "--infinite";
constexpr const char* CH = "--ch";

// The txtest options that every family shares; txtest_rows copies them into each family's list.
const std::vector<OptionRow>& txtest_head_rows() {
  static const std::vector<OptionRow> rows{
      int_row(CHAN, range(0, 76), "[0-76]", 0, "channel number (0-76) default:0"),
      int_row(TYPE, range(0, 7), "[0-7]", 0, payload_type_help().c_str()),
      int_row(LEN, range(1, 255), "[1-255]", 255, "packet payload length in bytes (1-255) default:255"),
      int_row(RATE, range(0, 4), "[0-4]", 0,
              "PHY rate (0-3) default:0, 0 for 1M, 1 for 2M, 2 for 125K, 3 for 500K, 4 for single tone"),
  };
  return rows;
}

// Each power row is a static built on first use and reached through the function pointer in
// FamilyOptions.
const OptionRow& gain_index_power_row() {
  static const OptionRow row = int_row(
      PWR, range(0, 7), "[0-7]", 0,
      "TX power gain value (0-7) default:0,  7 = 4dBm, 6 = 2dBm, 5 = 0dBm, 4 = -2dBm, 3 = -4dBm, "
      "2 = -6dBm, 1 = -10dBm, 0 = -20dBm");
  return row;
}

const OptionRow& morva_power_row() {
  static const OptionRow row = int_row(
      PWR, range(0, 11), "[0-11]", 0,
      "TX power gain value (0-11) default:0,  11 = 10dBm, 10 = 8dBm, 9 = 6dBm, 8 = 4dBm, 7 = 2dBm, "
      "6 = 0dBm, 5 = -2dBm, 4 = -4dBm, 3 = -6dBm, 2 = -8dBm, 1 = -10dBm, 0 = -20dBm");
  return row;
}

const OptionRow& dbm_power_row() {
  // The allowed values are exactly the entries of TX_PWR_DBM_LEVELS, so the parser refuses any
  // level not in that table.
  static const OptionRow row =
      int_row(PWR, std::vector<int>(std::begin(TX_PWR_DBM_LEVELS), std::end(TX_PWR_DBM_LEVELS)),
              "[-20,-10,-8,-6,-4,-2,0,2,4,6,8,10]", 0,
              "TX power level in dBm (-20/-10/-8/-6/-4/-2/0/2/4/6/8/10) default:0, sent to the chip as one "
              "signed byte");
  return row;
}

// The switching pattern default differs: absent on TX means no pattern, on RX the full 12.
std::vector<OptionRow> cte_rows(int sp_len_default) {
  // Built fresh on each call because the SP_len default differs: txtest_rows passes 0 and
  // rxtest_rows passes 12.
  return {
      int_row(CTE_LEN, range(0, 20), "[0-20]", 0, "CTE Length(0, 2-20)"),
      int_row(CTE_TYPE, range(0, 2), "[0-2]", 0, "CTE Type(0-2)"),
      int_row(SP_LEN, range(2, 12), "[2-12]", sp_len_default, "Switch Antenna Length(2-12)"),
      text_row(ANT_ID, ""),
  };
}

// Per family: the power row txtest gets, and whether txtest and rxtest get the CTE options.
struct FamilyOptions {
  ChipFamily family;
  const OptionRow& (*power_row)();
  bool tx_cte;
  bool rx_cte;
};

// Families missing here (UNKNOWN) get the first row's options.
const FamilyOptions FAMILY_OPTIONS[] = {
    {ChipFamily::VALLEN, gain_index_power_row, false, false},
    {ChipFamily::MORVA, morva_power_row, true, true},
    {ChipFamily::MORVA_20, morva_power_row, true, true},
    {ChipFamily::TIBRO_1X, dbm_power_row, true, false},
    {ChipFamily::LUNDRA, dbm_power_row, true, false},
};

// A linear search over the table. A family not listed falls back to the first entry, VALLEN's
// gain-index power with no CTE options.
const FamilyOptions& options_for(ChipFamily family) {
  for (const FamilyOptions& entry : FAMILY_OPTIONS) {
    if (entry.family == family) return entry;
  }
  return FAMILY_OPTIONS[0];
}

std::vector<OptionRow> txtest_rows(ChipFamily family) {
  const FamilyOptions& f = options_for(family);
  // The help lists the options in the order they are added: head options, power, CTE options when
  // the family has them, then --infinite.
  std::vector<OptionRow> rows = txtest_head_rows();
  rows.push_back(f.power_row());
  if (f.tx_cte) {
    // The temporary vector from cte_rows lives for the whole loop, so its rows can be moved out.
    for (OptionRow& row : cte_rows(0)) rows.push_back(std::move(row));
  }
  rows.push_back(flag_row(INFINITE, "enable infinite TX"));
  return rows;
}

std::vector<OptionRow> rxtest_rows(ChipFamily family) {
  std::vector<OptionRow> rows{
      int_row(CHAN, range(0, 76), "[0-77]", 0, "channel number (0-76) default:0"),
      int_row(RATE, range(0, 4), "[0-4]", 0,
              "PHY rate (0-3) default:0, 0 for 1M, 1 for 2M, 2 for 125K, 3 for 500K4 for Single Tone"),
      flag_row(INFINITE, "enable infinite RX"),
  };
  // Only families with rx_cte get the CTE options, with SP_len defaulting to 12, followed by
  // --slot.
  if (options_for(family).rx_cte) {
    for (OptionRow& row : cte_rows(12)) rows.push_back(std::move(row));
    rows.push_back(int_row(SLOT, range(1, 2), "[1-2]", 1, "Switch Antenna Length(2-12)"));
  }
  return rows;
}

std::unique_ptr<OptionParser> build_parser(const char* prog, const char* description,
                                           const std::vector<OptionRow>& rows) {
  // Each row becomes one option of the parser, in the order of the rows.
  auto parser = std::make_unique<OptionParser>(prog, description);
  for (const OptionRow& row : rows) {
    switch (row.kind) {
      case Kind::INT:
        parser->add_int(row.name, row.allowed, row.metavar, row.default_value, row.help);
        break;
      case Kind::FLAG:
        parser->add_flag(row.name, row.help);
        break;
      case Kind::TEXT:
        parser->add_text(row.name, row.help);
        break;
    }
  }
  return parser;
}

// Options the current family's parser lacks read as `fallback`.
int int_or(const ParsedArgs& args, const char* name, int fallback) {
  // Lets the readers below share one code path across families whose parsers differ in the CTE and
  // slot options.
  return args.has(name) ? args.get_int(name) : fallback;
}

}  // namespace

// The option set follows the family in chip_used at the time of this call, so a parser built
// earlier keeps the older family's options.
void AppShell::args_txtest() { txtest_arg = build_parser("txtest", "TX test", txtest_rows(chip_used.load())); }

void AppShell::args_rxtest() { rxtest_arg = build_parser("rxtest", "RX test", rxtest_rows(chip_used.load())); }

void AppShell::args_calfreq() {
  // calfreq takes only a BLE channel index from 0 to 39, the same for every family.
  calfreq_arg = build_parser("calfreq", "Frequency Cal. init",
                             {int_row(CH, range(0, 39), "[0-39]", 0, "BLE Channel Index")});
}

// Each help method dereferences the parser built by its args_ method, so that method must have run
// first.
void AppShell::help_txtest() { *io.out << txtest_arg->help_text(); }
void AppShell::help_rxtest() { *io.out << rxtest_arg->help_text(); }
void AppShell::help_calfreq() { *io.out << calfreq_arg->help_text(); }

namespace radio {

TxOptions read_tx_options(const ParsedArgs& args) {
  TxOptions o;
  // Options that every family's txtest parser has are read directly. The CTE options may be
  // absent, and then TxOptions' own defaults are kept.
  o.chan = args.get_int(CHAN);
  o.type = args.get_int(TYPE);
  o.len = args.get_int(LEN);
  o.rate = args.get_int(RATE);
  o.pwr = args.get_int(PWR);
  o.infinite = args.flag(INFINITE);
  o.cte_len = int_or(args, CTE_LEN, o.cte_len);
  o.cte_type = int_or(args, CTE_TYPE, o.cte_type);
  o.sp_len = int_or(args, SP_LEN, o.sp_len);
  // An absent --ant_id reads as an empty string.
  o.ant_id = args.text(ANT_ID).value_or("");
  return o;
}

RxOptions read_rx_options(const ParsedArgs& args) {
  RxOptions o;
  // rxtest has no type, length or power options; --slot exists only on families with rx_cte,
  // alongside the CTE options.
  o.chan = args.get_int(CHAN);
  o.rate = args.get_int(RATE);
  o.infinite = args.flag(INFINITE);
  o.cte_len = int_or(args, CTE_LEN, o.cte_len);
  o.cte_type = int_or(args, CTE_TYPE, o.cte_type);
  o.sp_len = int_or(args, SP_LEN, o.sp_len);
  o.slot = int_or(args, SLOT, o.slot);
  o.ant_id = args.text(ANT_ID).value_or("");
  return o;
}

// The calfreq parser always has --ch, so it is read without a fallback.
int read_calfreq_channel(const ParsedArgs& args) { return args.get_int(CH); }

}  // namespace radio

}  // namespace app_cmds
