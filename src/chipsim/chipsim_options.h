#pragma once
// The command line of `sondel-chipsim`, as data for its `--help` and its manual page.
#include "utility/program_doc.h"

namespace chipsim {

inline constexpr const char* DEFAULT_LINK_PATH = "/tmp/sondel-chipsim";

const ProgramDoc& chipsim_doc();

}  // namespace chipsim
