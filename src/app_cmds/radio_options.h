#pragma once
// The values of the `txtest`, `rxtest` and `calfreq` options, read from a parse result. The
// option names live with the parser tables, so nothing else spells them.
#include <string>

#include "app_cmds/option_parser.h"

namespace app_cmds::radio {

struct TxOptions {
  int chan = 0, type = 0, len = 255, rate = 0, pwr = 0;
  bool infinite = false;
  int cte_len = 0, cte_type = 0, sp_len = 0;
  std::string ant_id;  // empty when absent: no antenna IDs
};

struct RxOptions {
  int chan = 0, rate = 0;
  bool infinite = false;
  int cte_len = 0, cte_type = 0, sp_len = 12, slot = 1;
  std::string ant_id;
};

// Options the family's parser does not have keep the defaults above.
TxOptions read_tx_options(const ParsedArgs& args);
RxOptions read_rx_options(const ParsedArgs& args);
int read_calfreq_channel(const ParsedArgs& args);

}  // namespace app_cmds::radio
