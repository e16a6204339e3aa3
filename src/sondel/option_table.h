#pragma once
// The command line of `sondel`: every option with its help, the environment variables and the
// exit statuses. The option parser, `--help` and the manual page are all made from it.
#include <string>
#include <vector>

#include "app_cmds/option_parser.h"
#include "utility/program_doc.h"

namespace sondel_cli {

// "Sondel , ver: 1.6.16.10": the head of the help text and of the start-up banner.
std::string description();
const ProgramDoc& sondel_doc();
OptionParser build_parser();
std::string help_text();
std::string usage_text();  // the head of help_text(), also printed after a usage error
std::vector<std::string> window_options();  // the options only --gui reads
std::string version_line();  // "sondel 1.6.16.10"

}  // namespace sondel_cli
